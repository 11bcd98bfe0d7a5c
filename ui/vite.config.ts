/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { localeTablesAsJson } from './build-support/localeTablesAsJson';

/**
 * Rollup names a shared chunk after one of its modules; the one the two
 * platform homes share (the entrance animation, progress, the home's pieces)
 * is named `home` instead of after whichever module that is.
 */
function chunkFileName(chunk: { isEntry: boolean; isDynamicEntry: boolean; moduleIds: readonly string[] }): string {
  const sharedByHomes = !chunk.isEntry && !chunk.isDynamicEntry && chunk.moduleIds.some((id) => id.endsWith('/src/home/HomeHero.tsx'));
  return sharedByHomes ? 'assets/home-[hash].js' : 'assets/[name]-[hash].js';
}

// The page runs under a CSP that admits scripts only by the hash of module
// files, so nothing may be inlined into index.html. The screens other than the
// home load when first opened (dynamic imports); every chunk is embedded and
// hashed into the policy like the other modules.
export default defineConfig({
  plugins: [react(), localeTablesAsJson()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: { output: { chunkFileNames: chunkFileName } },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    // Each file still gets a fresh module graph and jsdom window, in a worker
    // thread rather than a child process: cheaper to start per file.
    pool: 'threads',
    // React, React DOM and GSAP pre-bundled once for the whole run instead of
    // loaded module by module in every file's fresh module graph.
    deps: {
      optimizer: {
        web: {
          enabled: true,
          include: ['react', 'react/jsx-runtime', 'react/jsx-dev-runtime', 'react-dom', 'react-dom/client', 'gsap', 'gsap/SplitText', 'gsap/DrawSVGPlugin', 'gsap/CustomEase'],
        },
      },
    },
    // A safety net, not a deadline: the tests wait on events (fake timers,
    // findBy*), and beside a full load a test that takes 1.5 s alone took
    // over 15 s (the first import of the whole application takes seconds).
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
