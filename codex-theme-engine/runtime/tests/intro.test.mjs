// The transformation intro: played once per fresh skin, timed from the skin's
// CSS, falling back from a broken video to the still art, and never touched
// by events that arrive after the install it belonged to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRuntimeSession, buildPayload, install, watchDocument, waitFor } from './harness.mjs';
import { codexPage } from './fixture.mjs';

let session;

before(async () => {
  session = await startRuntimeSession();
});

after(async () => {
  await session?.close();
});

const ART = 'data:image/png;base64,iVBORw0KGgo=';
const BROKEN_VIDEO = 'data:video/webm;base64,AAAAAAAA';

function introSkin({ id = 'intro', duration, art = ART, video, legacyArt = false } = {}) {
  return {
    id,
    css: duration === undefined ? '' : `:root { --cvy-intro-duration: ${duration}; }`,
    assets: art ? { [legacyArt ? 'vorn-punch' : 'intro']: art } : {},
    motion: video ? { 'intro-video': video } : {},
  };
}

const openMoving = () => session.open(codexPage({}), { reducedMotion: 'no-preference' });

const introState = (page) =>
  page.evaluate(() => {
    const intro = document.getElementById('cvy-intro');
    if (!intro) return null;
    return {
      hidden: intro.getAttribute('aria-hidden'),
      parts: Array.from(intro.children, (child) => `${child.localName}.${child.className}`),
      error: intro.dataset.cvyVideoError ?? null,
      mark: intro.__mark ?? null,
    };
  });

test('the intro plays for the skin duration, clamped, plus 120 ms', async () => {
  const cases = [
    ['20s', 15000],
    ['200ms', 1000],
    ['1.5S', 1500],
    ['3000MS', 3000],
    ['junk', 2500],
    ['12px', 2500],
    [undefined, 2500],
  ];
  for (const [duration, expected] of cases) {
    const { page } = await openMoving();
    await install(page, buildPayload(introSkin({ duration })));
    assert.deepEqual(await introState(page), {
      hidden: 'true',
      parts: ['i.cvy-intro-rays', 'b.cvy-intro-figure', 'u.cvy-intro-flash'],
      error: null,
      mark: null,
    });
    await page.clock.runFor(expected + 119);
    assert.notEqual(await introState(page), null, `${duration}: still on at ${expected + 119} ms`);
    await page.clock.runFor(1);
    assert.equal(await introState(page), null, `${duration}: gone at ${expected + 120} ms`);
  }
});

test('no intro under reduced motion or without art and video', async () => {
  const cases = [
    { name: 'reduced motion', motion: 'reduce', skin: introSkin(), expected: false },
    { name: 'neither art nor video', skin: introSkin({ art: null }), expected: false },
    { name: 'the older art variable', skin: introSkin({ legacyArt: true }), expected: true },
    { name: 'a video alone', skin: introSkin({ art: null, video: `${session.server.base}/stalled-video` }), expected: true },
  ];
  for (const { name, motion = 'no-preference', skin, expected } of cases) {
    const { page } = await session.open(codexPage({}), { reducedMotion: motion });
    await install(page, buildPayload(skin));
    assert.equal((await introState(page)) !== null, expected, name);
  }
});

test('the intro video is muted, inline, preloaded, without controls and first in the intro', async () => {
  const { page } = await openMoving();
  const source = `${session.server.base}/stalled-video`;
  await install(page, buildPayload(introSkin({ video: source })));
  const video = await page.evaluate(() => {
    const element = document.querySelector('#cvy-intro > video');
    return {
      first: element === element.parentElement.firstElementChild,
      className: element.className,
      src: element.src,
      autoplay: element.autoplay,
      muted: [element.muted, element.defaultMuted, element.hasAttribute('muted')],
      inline: [element.playsInline, element.hasAttribute('playsinline')],
      preload: element.preload,
      controls: element.controls,
      pip: element.disablePictureInPicture,
    };
  });
  assert.deepEqual(video, {
    first: true,
    className: 'cvy-intro-video',
    src: source,
    autoplay: true,
    muted: [true, true, true],
    inline: [true, true],
    preload: 'auto',
    controls: false,
    pip: true,
  });
});

test('a broken video falls back to the art once, carrying the reason', async () => {
  const { page } = await openMoving();
  const watch = await watchDocument(page);
  await install(page, buildPayload(introSkin({ video: BROKEN_VIDEO, duration: '5s' })));
  await waitFor(page, () => document.getElementById('cvy-intro')?.hasAttribute('data-cvy-video-error'));
  // Both the media error and the rejected play arrive; only one fallback happens.
  await page.waitForTimeout(200);
  const state = await introState(page);
  assert.deepEqual(state.parts, ['i.cvy-intro-rays', 'b.cvy-intro-figure', 'u.cvy-intro-flash']);
  assert.match(state.error, /^(\d+:.+|media error|NotSupportedError:.+)$/);
  const mounts = (await watch.take()).flatMap((record) => record.added).filter((node) => node === 'div#cvy-intro');
  assert.equal(mounts.length, 2);
  // The art restarts with a full duration of its own.
  await page.clock.runFor(5119);
  assert.notEqual(await introState(page), null);
  await page.clock.runFor(1);
  assert.equal(await introState(page), null);
});

test('a broken video without art ends the intro', async () => {
  const { page } = await openMoving();
  await install(page, buildPayload(introSkin({ art: null, video: BROKEN_VIDEO })));
  await waitFor(page, () => !document.getElementById('cvy-intro'));
});

test('re-installing the same skin neither replays nor cuts its intro; another skin replaces it', async () => {
  const { page } = await openMoving();
  const payload = buildPayload(introSkin({ duration: '3s' }));
  await install(page, payload);
  await page.evaluate(() => (document.getElementById('cvy-intro').__mark = 'first'));
  await page.clock.runFor(1000);
  await install(page, payload);
  assert.equal((await introState(page)).mark, 'first');
  await page.clock.runFor(2119);
  assert.equal((await introState(page)).mark, 'first');
  await page.clock.runFor(1);
  assert.equal(await introState(page), null);

  await install(page, buildPayload(introSkin({ id: 'one', duration: '3s' })));
  await page.evaluate(() => (document.getElementById('cvy-intro').__mark = 'one'));
  await install(page, buildPayload(introSkin({ id: 'two', duration: '3s' })));
  assert.equal((await introState(page)).mark, null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#cvy-intro').length), 1);
});

test('cleanup removes a running intro', async () => {
  const { page } = await openMoving();
  await install(page, buildPayload(introSkin({ duration: '3s' })));
  await page.evaluate(() => window.__CODEX_VELLUMRY__.cleanup());
  assert.equal(await introState(page), null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.cvy-intro-rays, video').length), 0);
});

test('late video events after a re-install or a clean-up change nothing', async () => {
  for (const ending of ['re-install', 'cleanup']) {
    const { page } = await openMoving();
    // Record how each play() ends, to know when the removed video has answered.
    await page.evaluate(() => {
      window.__plays = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function playRecorded() {
        const promise = play.call(this);
        promise.then(
          () => window.__plays.push('played'),
          (error) => window.__plays.push(error.name),
        );
        return promise;
      };
    });
    await install(page, buildPayload(introSkin({ video: `${session.server.base}/stalled-video` })));
    await page.evaluate(() => (window.__oldVideo = document.querySelector('#cvy-intro video')));
    if (ending === 're-install') await install(page, buildPayload({ id: 'plain' }));
    else await page.evaluate(() => window.__CODEX_VELLUMRY__.cleanup());
    // Taken out of the page, the old video's play() is rejected: no fallback may follow.
    await waitFor(page, () => window.__plays.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__plays), ['AbortError']);
    assert.equal(await introState(page), null, ending);
    const settled = await page.evaluate(() => document.documentElement.outerHTML);
    await page.evaluate(() => window.__oldVideo.dispatchEvent(new Event('error')));
    await page.clock.runFor(300);
    assert.equal(await page.evaluate(() => document.documentElement.outerHTML), settled, ending);
  }
});
