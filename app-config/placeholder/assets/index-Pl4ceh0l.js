// Stands in for the page until the page build is part of the tree.
const root = document.getElementById('root');
root.textContent = 'Torvane';
