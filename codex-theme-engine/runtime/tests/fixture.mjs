// A page shaped like the parts of the Codex window the renderer runtime
// touches. `data-test` attributes are the tests' own handles.

const icon = '<svg viewBox="0 0 16 16" width="16" height="16"><path d="M2 2h12v12H2z"/></svg>';

const BASE_STYLE = `
  html, body { margin: 0; height: 100%; font: 14px/1.4 sans-serif; }
  #root { position: relative; height: 100%; display: flex; flex-direction: column; }
  .app-header-tint { flex: 0 0 36px; display: flex; align-items: center; gap: 4px; }
  .app-header-tint > * { height: 28px; padding: 0 8px; }
  .shell-row { flex: 1; display: flex; min-height: 0; }
  aside.app-shell-left-panel { flex: 0 0 240px; padding-top: 8px; color: rgb(10, 20, 30); overflow: auto; }
  main { flex: 1; position: relative; padding-top: 12px; color: rgb(200, 100, 50); overflow: hidden; }
  .settings-page { flex: 1; padding: 24px; }
`;

export function sidebar({ workspace = 'ChatGPT 工作' } = {}) {
  return `
    <aside class="app-shell-left-panel" data-test="sidebar">
      <div class="workspace">
        <button data-test="workspace">${workspace}</button>
        <button data-test="workspace-codex">${icon}Codex</button>
      </div>
      <nav>
        <button data-test="new-task">${icon}<span>新建任务</span><kbd>⌘N</kbd></button>
        <button data-test="scheduled">${icon}<span>Scheduled</span></button>
        <button data-test="skills">${icon}<span>技能</span></button>
        <button data-test="sites">${icon}Sites</button>
        <button data-test="pull-request">${icon}Pull request 3</button>
        <button data-test="chat">${icon}聊天</button>
        <button data-test="settings-text">${icon}Settings</button>
        <button data-test="new-tasks">${icon}New tasks</button>
        <button data-test="search" aria-label="Search">${icon}</button>
        <button data-test="settings-label" aria-label="设置">${icon}</button>
      </nav>
      <div class="projects">
        <div data-project-row data-test="project-row">
          <span data-sidebar-project-drop-zone="project-icon">${icon}</span>
          <button data-test="project-open">${icon}tessarin</button>
        </div>
        <div data-app-action-sidebar-project-row data-test="project-row-2">
          <span data-sidebar-project-drop-zone="project-icon">${icon}</span>
          <span>codex-notes</span>
        </div>
        <a href="#" aria-label="Open folder" data-test="folder-link">${icon}Browse</a>
      </div>
    </aside>`;
}

export function composer({ marked = true, extraClass = '' } = {}) {
  const marker = marked ? ' data-codex-composer' : '';
  return `
    <div class="composer-surface-chrome ${extraClass}" data-test="composer">
      <div class="composer-lane" data-test="lane" style="overflow-y: auto">
        <div class="composer-scroll" data-test="editor-root" style="overflow-y: auto; max-height: 200px">
          <div class="ProseMirror" contenteditable="true"${marker} data-test="editor"><p>Hello</p></div>
        </div>
      </div>
      <div class="composer-footer">
        <button data-test="attach" aria-label="Add files and more">${icon}</button>
        <button data-test="mic" aria-label="Start dictation">${icon}</button>
        <button data-test="model">${icon}GPT-5.5</button>
      </div>
    </div>`;
}

export function homeRegion({ homeIcon = true, suggestions = true, cards = 5, composerHtml = composer() } = {}) {
  const labels = ['Explore', 'Build', 'Review', 'Fix', 'More'];
  const cells = Array.from({ length: cards }, (_, index) => `<div><button data-test="card-${index}">${icon}${labels[index] ?? 'Card'}</button></div>`).join('');
  return `
    <div role="main" data-test="home">
      ${homeIcon ? `<div data-testid="home-icon">${icon}</div>` : ''}
      ${suggestions ? `<div class="group/home-suggestions"><div class="grid">${cells}</div></div>` : ''}
      ${composerHtml}
    </div>`;
}

export function threadRegion() {
  return `<div role="main" data-test="thread"><p>A conversation</p>${composer()}</div>`;
}

export function mainSurface({ form = 'attribute', content = homeRegion() } = {}) {
  if (form === 'attribute') return `<main data-app-shell-main-surface data-test="main">${content}</main>`;
  if (form === 'class') return `<main class="main-surface" data-test="main">${content}</main>`;
  // Codex settings: a full-window route without the shell main surface.
  return `<main class="settings-page" data-test="settings"><h1>Settings</h1></main>`;
}

export const windowsMenu = () => `
  <div class="app-header-tint group/application-menu-top-bar" data-test="menu">
    <button data-test="menu-file">File</button>
    <button data-test="menu-edit">Edit</button>
    <span style="flex: 1"></span>
    <div role="button" data-test="menu-account">Account</div>
  </div>`;

function bridgeScript(bridge) {
  if (bridge === undefined) return '';
  if (bridge === 'throw') {
    return `<script>window.electronBridge = { getSentryInitOptions() { throw new Error('bridge down'); } };</script>`;
  }
  const options = bridge === null ? 'undefined' : JSON.stringify({ appVersion: bridge });
  return `<script>window.electronBridge = { getSentryInitOptions: () => (${options}) };</script>`;
}

/**
 * The whole page. `shell` is 'attribute' (Codex 26.727+), 'class' (26.715 and
 * older) or 'none' (settings route); `bridge` is an appVersion text, null for a
 * bridge without one, 'throw', or undefined for no bridge at all.
 */
export function codexPage({
  shell = 'attribute',
  menu = false,
  content,
  sidebarHtml = sidebar(),
  bridge,
  rootClass = '',
  style = '',
} = {}) {
  const main = mainSurface({ form: shell, content: content ?? homeRegion() });
  return `<!doctype html>
<html lang="en"${rootClass ? ` class="${rootClass}"` : ''}>
<head>
<meta charset="utf-8">
<title>Codex</title>
<style>${BASE_STYLE}${style}</style>
${bridgeScript(bridge)}
</head>
<body>
<div id="root">
  ${menu ? windowsMenu() : ''}
  <div class="shell-row" data-test="row">
    ${sidebarHtml}
    ${main}
  </div>
</div>
</body>
</html>`;
}
