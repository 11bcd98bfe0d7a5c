import type { ReactNode } from 'react';

// The manager's own update prompts sit here, around the views; until they
// exist the provider only passes its children through.
export function ManagerUpdateProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
