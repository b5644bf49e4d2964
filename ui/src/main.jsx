import { render } from 'preact';
import { App } from './app/shell.jsx';
import './styles.css';

render(<App />, document.getElementById('root'));
