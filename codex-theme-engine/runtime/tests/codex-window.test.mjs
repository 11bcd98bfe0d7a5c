// codex-window.html is the page the stand-in Codex of the native tests
// (testing/programs/stand_in_codex.cpp) opens: the fixture's Codex window,
// written out so a C++ program can serve it. It must not drift from the
// fixture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { codexPage } from './fixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

test('the stand-in Codex window is the fixture page with the four shell markers', () => {
  const written = readFileSync(path.join(here, 'codex-window.html'), 'utf8');
  assert.equal(written, codexPage({ shell: 'class', menu: true }));
  for (const marker of ['<main class="main-surface"', 'class="app-shell-left-panel"', 'class="composer-surface-chrome', 'role="main"']) {
    assert.ok(written.includes(marker), marker);
  }
});
