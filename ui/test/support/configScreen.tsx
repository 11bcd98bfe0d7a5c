// Opening the configuration screen under StrictMode against the scripted
// Codex home, and finding its parts the way a user would: by visible text.
import { act, StrictMode } from 'react';
import { standIn } from './standin';
import { configWorld, type ConfigScenario } from './configWorld';
import { render, click, settle, type Rendered } from './render';
import { I18nProvider } from '../../src/i18n/I18nProvider';
import { ConfigScreen } from '../../src/config/ConfigScreen';
import { CONFIG_COPY } from '../../src/config/copy';

export const EN = CONFIG_COPY.en;
export const ZH = CONFIG_COPY.zh;

let view: Rendered | null = null;

export async function openConfig(
  scenario: ConfigScenario = 'single',
  { lang = 'en', hold = [] as string[], overrides = {} as Parameters<typeof configWorld.use>[1] } = {},
) {
  localStorage.setItem('tvq.lang', lang);
  configWorld.use(scenario, overrides);
  for (const cmd of hold) standIn.hold(cmd);
  view = render(
    <StrictMode>
      <I18nProvider>
        <ConfigScreen onBack={() => {}} />
      </I18nProvider>
    </StrictMode>,
  );
  await settle();
  await settle();
}

export function closeConfig() {
  view?.unmount();
  view = null;
}

export const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
export const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
export const buttonsNamed = (text: string, scope: ParentNode = document) =>
  [...scope.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent?.trim() === text);
export const button = (text: string, scope: ParentNode = document) => {
  const found = buttonsNamed(text, scope);
  if (found.length !== 1) throw new Error(`expected one button "${text}", found ${found.length}`);
  return found[0];
};
export const closeButton = () => $<HTMLButtonElement>('[role="dialog"] button[aria-label="关闭"]')!;
export const dialog = () => $('[role="dialog"]');
export const inDialog = (text: string) => button(text, dialog()!);
export const banners = () => $$('.cfg-banners .banner-body').map((b) => b.textContent);
export const item = (scope: string, name: string) => $(`${scope} [data-item="${name}"] dd`)!.textContent;
type Control = HTMLInputElement & HTMLSelectElement & HTMLTextAreaElement;
export const input = (label: string) =>
  [...dialog()!.querySelectorAll('label')].find((l) => l.querySelector('.cfg-field-label')?.textContent === label)!.querySelector<Control>('input, select, textarea')!;

export function type(el: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string) {
  act(() => {
    const proto =
      el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

export async function clickAndSettle(el: Element) {
  click(el);
  await settle();
  await settle();
}
