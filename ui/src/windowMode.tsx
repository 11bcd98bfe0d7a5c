import { createContext, useContext, useLayoutEffect, type ReactNode } from 'react';

export type WindowMode = 'compact' | 'expanded';

interface WindowModeValue {
  mode: WindowMode;
  switching: boolean;
}

const WindowModeContext = createContext<WindowModeValue>({ mode: 'compact', switching: false });

// Holds the window mode for the frame. Switching between modes arrives with the
// window-mode work; until then the window stays compact.
export function WindowModeProvider({ children }: { children: ReactNode }) {
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-window-mode', 'compact');
  }, []);
  return <WindowModeContext.Provider value={{ mode: 'compact', switching: false }}>{children}</WindowModeContext.Provider>;
}

export function useWindowMode(): WindowModeValue {
  return useContext(WindowModeContext);
}
