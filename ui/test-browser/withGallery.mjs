// Runs a command (the browser test run) with the gallery page built once for
// all its files: TVQ_GALLERY_DIR names the build, which buildGallery() then
// hands out instead of building its own. Exits with the command's status.
import { spawn } from 'node:child_process';
import { buildGallery } from './harness.mjs';

const [command, ...args] = process.argv.slice(2);
if (!command) {
  console.error('usage: node test-browser/withGallery.mjs <command> [args...]');
  process.exit(2);
}
const gallery = await buildGallery();
const child = spawn(command, args, { stdio: 'inherit', env: { ...process.env, TVQ_GALLERY_DIR: gallery.dir } });
const [code, signal] = await new Promise((resolve) => {
  child.on('error', (error) => {
    console.error(`${command}: ${error.message}`);
    resolve([127, null]);
  });
  child.on('exit', (code, signal) => resolve([code, signal]));
});
await gallery.remove();
process.exit(signal ? 1 : code);
