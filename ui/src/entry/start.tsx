// The page's entry: picks the view once from the address and renders it.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { inApp } from '../bridge';
import { scoreTyped } from '../reading';
import { DialetView } from '../views/DialetView';
import { MainView } from '../views/MainView';
import { seedDemo } from '../views/samplesClient';
import { readStartKeys, type StartKeys } from './startKeys';

async function demoView(keys: StartKeys & { demo: string }): Promise<ReactNode> {
  const demo = await import('../demo/demoStart');
  const text = await demo.pickDemoText(keys.demo);
  if (keys.view === 'dialet') {
    return <DialetView demo={{ text, result: scoreTyped(text, null, null) }} />;
  }
  if (keys.samples) seedDemo(demo.demoSamples());
  return (
    <MainView
      demo={{
        text,
        why: keys.why,
        samples: keys.samples,
        wrong: keys.wrong,
        model: keys.model,
      }}
    />
  );
}

function render(view: ReactNode) {
  const root = document.getElementById('root');
  if (root !== null) createRoot(root).render(<StrictMode>{view}</StrictMode>);
}

const keys = readStartKeys(window.location.search, inApp());
if (keys.demo !== null) {
  void demoView({ ...keys, demo: keys.demo }).then(render);
} else {
  render(keys.view === 'dialet' ? <DialetView /> : <MainView />);
}
