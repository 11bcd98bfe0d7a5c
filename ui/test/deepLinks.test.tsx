import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { act, StrictMode, useEffect } from 'react';
import { standIn } from './support/standin';
import { render, settle, type Rendered } from './support/render';
import { parseSkinDeepLink, startDeepLinkIntake, SKIN_DEEP_LINK_EVENT } from '../src/deepLinks';

const ID = 'ver_0123456789abcdef0123';

describe('skin link parsing', () => {
  it.each([
    [`zorvcodex://skin/install?id=${ID}`, ID],
    [`zorvcodex://skin/install?from=web&id=${ID}`, ID],
    [`ZORVCODEX://skin/install?id=${ID}`, ID],
    [`zorvcodex://skin/install?id=ver_0123456789ABCDEF0123`, null],
    [`zorvcodex://skin/install?id=ver_0123456789abcdef012`, null],
    [`zorvcodex://skin/install?id=ver_0123456789abcdef01234`, null],
    [`zorvcodex://skin/install?id=${ID}%0A`, null],
    [`zorvcodex://skin/install`, null],
    [`zorvcodex://theme/install?id=${ID}`, null],
    [`zorvcodex://skin/apply?id=${ID}`, null],
    [`zorvcodex://skin/install/?id=${ID}`, null],
    [`https://skin/install?id=${ID}`, null],
    [`zorvcodex:skin/install?id=${ID}`, null],
    ['not a url', null],
    [42, null],
  ])('%s gives %s', (url, id) => {
    expect(parseSkinDeepLink(url)).toBe(id);
  });
});

let view: Rendered | null = null;
let announced: unknown[] = [];
const record = (event: Event) => announced.push((event as CustomEvent).detail);

function Intake() {
  useEffect(() => startDeepLinkIntake(), []);
  return null;
}

beforeEach(() => {
  standIn.reset();
  announced = [];
  window.addEventListener(SKIN_DEEP_LINK_EVENT, record);
});

afterEach(() => {
  view?.unmount();
  view = null;
  window.removeEventListener(SKIN_DEEP_LINK_EVENT, record);
});

describe('link intake', () => {
  it('announces the start links once under StrictMode, on the next tick', async () => {
    standIn.answer('deepLink.getCurrent', [`zorvcodex://skin/install?id=${ID}`, 'zorvcodex://skin/install?id=bad']);
    view = render(
      <StrictMode>
        <Intake />
      </StrictMode>,
    );
    await settle();
    await settle();
    expect(announced).toEqual([ID]);
  });

  it('treats a failing start-link query as none and still hears new links until unmount', async () => {
    standIn.fail('deepLink.getCurrent', 'plugin down');
    view = render(
      <StrictMode>
        <Intake />
      </StrictMode>,
    );
    await settle();
    act(() => standIn.emit('deep-link://new-url', [`zorvcodex://skin/install?id=${ID}`, 'https://x']));
    expect(announced).toEqual([ID]);
    view.unmount();
    view = null;
    act(() => standIn.emit('deep-link://new-url', [`zorvcodex://skin/install?id=${ID}`]));
    expect(announced).toEqual([ID]);
  });
});
