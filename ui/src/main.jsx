import { render } from 'preact';
import './styles.css';

// The page's views mount here; until they exist the document stays an empty shell.
render(<div class="shell" />, document.getElementById('root'));
