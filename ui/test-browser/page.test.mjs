import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { serveDist, launchBrowser, distDir } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('built page carries no inline script', async () => {
  const html = await readFile(path.join(distDir, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.ok(scripts.length > 0);
  for (const [, attrs, body] of scripts) {
    assert.match(attrs, /\bsrc=/);
    assert.equal(body.trim(), '');
  }
  assert.doesNotMatch(html, /\son[a-z]+=/i);
});

test('the stand-in bridge never reaches the built page', async () => {
  const { readdir } = await import('node:fs/promises');
  const files = await readdir(path.join(distDir, 'assets'));
  for (const name of files.filter((f) => f.endsWith('.js'))) {
    const text = await readFile(path.join(distDir, 'assets', name), 'utf8');
    assert.doesNotMatch(text, /__TVQ_STANDIN__/, name);
  }
});

test('page renders in Chromium', async () => {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('#root *');
  assert.match(await page.textContent('#root'), /Tessarin/);
  await page.close();
});
