import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { pageActions } from './actions.js';
import { SuggestionBanner } from './banner.jsx';
import { follow } from './events.js';
import { Rail } from './rail.jsx';
import { SectionArea } from './section-area.jsx';
import { derive, initialState, reducer } from './state.js';
import { Toasts, useToastQueue } from './toasts.jsx';
import { TopBar } from './topbar.jsx';

/** The page: its state, the start-up load, the back end's events and the keyboard. */
export function App() {
  const [state, dispatch] = useReducer(reducer, initialState);
  const [toasts, queue] = useToastQueue();
  const current = useRef(state);
  current.current = state;
  const [actions] = useState(() => pageActions(dispatch, queue, () => current.current));

  useEffect(() => {
    actions.loadAll();
    const unfollow = follow(actions.events);
    const onKey = (event) => actions.key(event);
    window.addEventListener('keydown', onKey);
    return () => {
      unfollow();
      window.removeEventListener('keydown', onKey);
    };
  }, [actions]);

  // After every draw, before any later input is handled.
  useLayoutEffect(() => actions.drawn());

  const derived = derive(state);
  return (
    <div class="shell">
      <Rail section={state.section} onSection={actions.section} />
      <main class="content">
        <TopBar
          status={state.status}
          active={derived.active}
          activeProfile={derived.activeProfile}
          section={state.section}
          onNewProfile={actions.startNewProfile}
        />
        {derived.suggestedProfile && (
          <SuggestionBanner
            ssid={state.status?.ssid}
            profile={derived.suggestedProfile}
            onApply={() => actions.apply(derived.suggestedProfile.id)}
            onDismiss={actions.dismissSuggestion}
          />
        )}
        <SectionArea state={state} derived={derived} actions={actions} />
      </main>
      <Toasts items={toasts} />
    </div>
  );
}
