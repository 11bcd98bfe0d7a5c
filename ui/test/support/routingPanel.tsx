// Showing the routing panel under StrictMode against the scripted routing
// component, and reading it the way a user would.
import { StrictMode } from 'react';
import { standIn } from './standin';
import { routingWorld, type RoutingScenario } from './routingWorld';
import { render, settle, type Rendered } from './render';
import { I18nProvider } from '../../src/i18n/I18nProvider';
import { RoutingPanel } from '../../src/config/RoutingPanel';

let view: Rendered | null = null;

/** The relay address the screen hands the panel (from its snapshot). */
export const RELAY_API_BASE = 'https://relay.build.test/v1';

/** Shows the panel; the returned list collects every status handed to the screen. */
export async function openPanel(scenario: RoutingScenario, { hold = [] as string[], overrides = {} as Parameters<typeof routingWorld.use>[1] } = {}) {
  routingWorld.use(scenario, overrides);
  for (const cmd of hold) standIn.hold(cmd);
  const statuses: Record<string, unknown>[] = [];
  view = render(
    <StrictMode>
      <I18nProvider>
        <RoutingPanel onStatus={(s) => statuses.push(s as Record<string, unknown>)} relayApiBase={RELAY_API_BASE} />
      </I18nProvider>
    </StrictMode>,
  );
  await settle();
  await settle();
  return statuses;
}

export function closePanel() {
  view?.unmount();
  view = null;
}

export const notice = () => document.querySelector('.qx-notice')?.textContent;
export const routeRows = () =>
  [...document.querySelectorAll<HTMLElement>('.qx-route')].map((r) => [
    r.querySelector('.qx-initial')!.textContent,
    r.querySelector('.qx-route-name strong')!.textContent,
    r.querySelector('.qx-route-count')!.textContent,
    r.getAttribute('aria-pressed'),
  ]);
export const modelRows = () => [...document.querySelectorAll('.qx-model .mono')].map((m) => m.textContent);
export const keyField = (label: string) =>
  [...document.querySelectorAll('label')].find((l) => l.querySelector('.cfg-field-label')?.textContent === label)!.querySelector('input')!;
