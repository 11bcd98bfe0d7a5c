// The page's entry module: guard input at once, load the bootstrap with its
// stylesheet, and fall back to the static crash screen on any failure.
import { installEarlyInputGuard } from './earlyInputGuard';
import { renderStaticCrash } from './staticCrash';
import { toError } from './errorValues';

async function load(): Promise<void> {
  const removeEarlyGuard = installEarlyInputGuard(document);
  try {
    const { bootstrap } = await import('./bootstrap');
    // Start-up marks, read by the start-up profile (platform/gtk/bench/page_bench.py).
    performance.mark('tvq:bootstrap-module');
    await bootstrap();
    removeEarlyGuard();
  } catch (failure) {
    renderStaticCrash(toError(failure, 'Unknown bootstrap error'));
  }
}

void load();
