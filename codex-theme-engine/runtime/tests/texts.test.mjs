// The three fixed texts that the payload builder embeds byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { TEMPLATE, HELPERS_MODULE, HARDENING_CSS, PLACEHOLDERS, composerHelpersIife, buildPayload, runtimeDir } from './harness.mjs';

const count = (text, part) => text.split(part).length - 1;

test('the hardening sheet is byte-exact', () => {
  const golden = [
    '',
    'html.codex-vellumry [data-cvy-composer-overflow="shell"] {',
    '  overflow: clip !important;',
    '  overflow-clip-margin: 64px !important;',
    '}',
    '',
    'html.codex-vellumry [data-cvy-composer-overflow="lane"] {',
    '  overflow: visible !important;',
    '}',
    '',
    'html.codex-vellumry [data-cvy-composer-overflow="editor"] {',
    '  overflow-x: hidden !important;',
    '  overflow-y: auto !important;',
    '  overscroll-behavior: contain !important;',
    '}',
    '',
  ].join('\n');
  assert.equal(HARDENING_CSS, golden);
});

test('the runtime template holds each placeholder exactly once', () => {
  for (const placeholder of PLACEHOLDERS) assert.equal(count(TEMPLATE, placeholder), 1, placeholder);
  assert.deepEqual(TEMPLATE.match(/__CVY_[A-Z_]+__/g).sort(), [...PLACEHOLDERS].sort());
});

test('the helpers module and the sheet hold no placeholder', () => {
  for (const text of [HELPERS_MODULE, HARDENING_CSS]) assert.doesNotMatch(text, /__CVY_/);
});

test('the runtime template is one arrow function of the four payload values, called at once', () => {
  const source = TEMPLATE.trim();
  assert.match(source, /^\(\(cssText, themeConfig, chromeHtml, motionAssets\) => \{/);
  assert.match(source, /\}\)\(__CVY_CSS_JSON__, __CVY_THEME_JSON__, __CVY_CHROME_JSON__, __CVY_MOTION_JSON__\)$/);
  // Parses as a single expression once the placeholders are filled.
  assert.doesNotThrow(() => new Function(`return ${buildPayload().script};`));
});

test('the helpers module exports exactly its two functions, each as "export function"', async () => {
  const module = await import(pathToFileURL(path.join(runtimeDir, 'composer-overflow.mjs')));
  assert.deepEqual(Object.keys(module).sort(), ['createComposerOverflowAnnotator', 'selectComposerSurfaces']);
  assert.equal(count(HELPERS_MODULE, 'export '), 2);
  assert.equal(count(HELPERS_MODULE, 'export function '), 2);
  assert.doesNotMatch(HELPERS_MODULE, /^\s*import\s/m);
});

test('the helpers expression yields both functions', () => {
  const helpers = new Function(`return ${composerHelpersIife()};`)();
  assert.equal(typeof helpers.selectComposerSurfaces, 'function');
  assert.equal(typeof helpers.createComposerOverflowAnnotator, 'function');
  assert.deepEqual(helpers.selectComposerSurfaces(null), []);
});
