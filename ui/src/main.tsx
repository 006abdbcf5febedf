// The page's entry. The views are chosen here from the document's query
// ("?view=dialet" for the floating window); until they exist it renders a shell.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { inApp } from './bridge';
import './styles/palette.css';

function Shell() {
  return <main className="muted small">{inApp() ? 'Orvella' : 'Orvella (demo)'}</main>;
}

const root = document.getElementById('root');
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <Shell />
    </StrictMode>,
  );
}
