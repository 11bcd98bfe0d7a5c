(async () => {
  // Finds Codex's own settings read and write functions among the page's
  // JavaScript modules and keeps them for later scripts in this page.
  const preferred = '__TVQ_PREFERRED_ADAPTER__';
  const CACHE_KEY = '__tvqThemeSettingsV1';

  const cache = window[CACHE_KEY];
  if (cache && typeof cache.read === 'function' && typeof cache.write === 'function') {
    return { ok: true, cached: true, adapter: cache.adapter, url: cache.url };
  }

  const adapters = preferred === '26.707' ? ['26.707', '26.715'] : ['26.715', '26.707'];

  // Codex's minified settings accessors, character for character. Only the
  // function and callee names and the quote characters vary between builds.
  const QUOTE = '[\'"`]';
  const WRITE_FUNCTION = new RegExp(
    'async function (\\w+)\\(e,t\\)\\{await \\w+\\(' + QUOTE + 'set-setting' + QUOTE +
      ',\\{params:\\{key:e\\.key,value:t\\}\\}\\)\\}',
  );
  const READ_FUNCTION = new RegExp(
    'async function (\\w+)\\(e\\)\\{return\\(await \\w+\\(' + QUOTE + 'get-setting' + QUOTE +
      ',\\{params:\\{key:e\\.key\\}\\}\\)\\)\\.value\\?\\?e\\.default\\}',
  );
  const CHUNK_FILE = /\/setting-storage-[\w-]+\.js(?:$|[?#])/;
  const CHUNK_REFERENCE = /(?:\.\/)?setting-storage-[\w-]+\.js/g;

  const loaded = [];
  const loadedSet = new Set();
  const addLoaded = (url) => {
    if (typeof url !== 'string' || !url.includes('.js') || loadedSet.has(url)) return;
    loadedSet.add(url);
    loaded.push(url);
  };
  try {
    for (const entry of performance.getEntriesByType('resource')) addLoaded(entry.name);
    for (const script of document.querySelectorAll('script[src]')) addLoaded(script.src);
    for (const link of document.querySelectorAll('link[rel]')) {
      if (link.relList.contains('modulepreload')) addLoaded(link.href);
    }
  } catch {
    // A page without these interfaces simply has fewer candidates.
  }

  // Codex's custom protocol can hand over a readable body while calling the
  // response not ok, so the status is ignored and the text decides.
  const texts = new Map();
  let checked = 0;
  const readText = async (url) => {
    if (texts.has(url)) return texts.get(url);
    let text = null;
    try {
      const response = await fetch(url);
      text = await response.text();
    } catch {
      text = null;
    }
    texts.set(url, text);
    if (text !== null) checked += 1;
    return text;
  };

  // Newer builds keep the accessors in a lazily loaded chunk: the loaded
  // chunks first, then every chunk a loaded module mentions. Module texts
  // are read only as far as the search gets.
  async function* settingsChunks() {
    const seen = new Set();
    for (const url of loaded) {
      if (CHUNK_FILE.test(url) && !seen.has(url)) {
        seen.add(url);
        yield url;
      }
    }
    for (const base of loaded) {
      const text = await readText(base);
      if (text === null) continue;
      for (const match of text.matchAll(CHUNK_REFERENCE)) {
        let url;
        try {
          url = new URL(match[0], base).href;
        } catch {
          continue;
        }
        if (!seen.has(url)) {
          seen.add(url);
          yield url;
        }
      }
    }
  }

  async function* loadedModules() {
    yield* loaded;
  }

  const exportName = (text, local) => {
    const match = new RegExp('\\b' + local + ' as (\\w+)').exec(text);
    return match ? match[1] : null;
  };

  const tryCandidate = async (url, adapter) => {
    const text = await readText(url);
    if (text === null || !text.includes('set-setting')) return null;
    const write = WRITE_FUNCTION.exec(text);
    const read = READ_FUNCTION.exec(text);
    if (!write || !read) return null;
    const writeExport = exportName(text, write[1]);
    const readExport = exportName(text, read[1]);
    if (!writeExport || !readExport) return null;
    let module;
    try {
      module = await import(url);
    } catch {
      return null;
    }
    const found = { read: module[readExport], write: module[writeExport], url, adapter };
    if (typeof found.read !== 'function' || typeof found.write !== 'function') return null;
    return found;
  };

  for (const adapter of adapters) {
    const candidates = adapter === '26.715' ? settingsChunks() : loadedModules();
    for await (const url of candidates) {
      const found = await tryCandidate(url, adapter);
      if (found) {
        window[CACHE_KEY] = found;
        return { ok: true, cached: false, adapter, url, checked };
      }
    }
  }
  return {
    ok: false,
    error: 'settings module not found (adapters ' + adapters.join(', ') + '; ' + checked + ' chunks scanned)',
  };
})()
