import { describe, it, expect } from 'vitest';
import { createRoot } from 'react-dom/client';
import { act } from 'react';

describe('workspace', () => {
  it('renders React into jsdom', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.render(<p>ok</p>));
    expect(host.textContent).toBe('ok');
    root.unmount();
  });
});
