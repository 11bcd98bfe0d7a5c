import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { standIn } from './support/standin';
import { routingWorld } from './support/routingWorld';
import { freshPage, mockMediaQueries } from './support/page';
import { press, settle } from './support/render';
import { $, $$, button, buttonsNamed, clickAndSettle, closeConfig, dialog, openConfig, type } from './support/configScreen';
import { RELAY_API_BASE, closePanel, keyField, modelRows, notice, openPanel, routeRows } from './support/routingPanel';
import { ROUTING_TEXTS as T } from '../src/config/routingTexts';

beforeEach(() => {
  freshPage();
  mockMediaQueries();
});

afterEach(() => {
  closePanel();
  closeConfig();
  vi.restoreAllMocks();
});

const sent = () => standIn.names().filter((n) => n.startsWith('quorix_') || n === 'open_url');
// Every button that starts an action, apart from the route check.
const actionButtons = () => [
  $('.qx-hero-button')!,
  $('[data-method="relay"]')!,
  $('[data-method="manual"]')!,
  $('[data-action="sync"]')!,
  $('[data-action="lock"]')!,
  $('[data-action="console"]')!,
  ...buttonsNamed(T.remove),
] as HTMLButtonElement[];
const REJECTED = { code: 'engine', message: 'Quorix 进程未响应' };

describe('texts', () => {
  it('are the fixed Chinese texts, word for word', () => {
    expect(T).toEqual({
      panelLabel: 'Quorix 多模型原型',
      detecting: '正在检测 Quorix 和本机配置…',
      detectedInstalled: '已检测到 Quorix；可以继续连接供应商或管理模型。',
      detectedMissing: '尚未安装 Quorix；点击主按钮即可开始安装。',
      installedNext: 'Quorix 已安装；下一步填写供应商凭据。',
      startedNext: 'Quorix 已启动；请继续配置供应商。',
      signInOpened: '连接方式已打开；请在浏览器中完成 ZORVAPI 登录授权。',
      signInIncomplete: 'ZORVAPI 授权已完成，但本机服务、账户或默认模型路由验证未通过。请按提示重试。',
      signedIn: 'ZORVAPI 已授权，账户与模型状态已同步。',
      installedManual: 'Quorix 已安装；可以添加自定义供应商。',
      startedManual: 'Quorix 已启动；可以添加自定义供应商。',
      lockPreview: '预览：启用 Quorix 后，这里会锁定默认路由并关闭自动切换。',
      lockedPrefix: '已锁定 ',
      lockedSuffix: '；不会自动切换到其他路由。',
      checkOk: '路由验证成功：',
      checkFailed: '路由验证失败：',
      removedPrefix: '已移除模型 ',
      removedSuffix: '；模型目录已同步。',
      signedOut: '已退出 ZORVAPI 连接；本地历史配置仍保留。',
      synced: '模型目录已同步；请完全退出后重新打开 Codex。',
      restored: '已恢复上次备份；请重新检查 Codex 配置。',
      saved: '模型路由已保存并同步；请重启 Codex。',
      savedManual: '供应商已保存，模型目录已同步。',
      consoleOpened: '已打开 Quorix 本地控制台。',
      kicker: 'QUORIX / MULTI-MODEL',
      chip: '可操作预览',
      heroTitle: '把所有模型，装进 Codex 选择器。',
      heroLine: '用一个简单的连接流程，把 GPT、Claude、Grok 和其他供应商的模型放进 Codex 的原生选择器。',
      heroConnected: 'ZORVAPI 已连接 ',
      subscriptionAccount: '订阅账户',
      heroInstall: '安装多模型组件',
      heroReconnect: '重新连接',
      heroSignInAgain: '重新登录 ZORVAPI',
      heroConnect: '连接 ZORVAPI',
      orbitCore: 'C',
      orbitCodex: 'CODEX',
      environmentSection: 'Quorix 环境检测',
      environmentLabel: '环境检测 · ',
      envManaged: '已发现 Manager 自带运行时',
      envSystem: '已发现系统 Quorix',
      envPrivateNpm: '将复用本机 Node/npm（安装到 Manager 私有目录）',
      envManagedComponent: '将下载当前平台自带运行时',
      envUnsupported: '当前系统或 CPU 暂无可用安装包',
      envWaiting: '等待环境检测',
      envSupported: '支持',
      envNeedsWork: '需处理',
      accountLabel: 'ZORVAPI 连接状态',
      connectedTitle: '已连接，可使用订阅模型',
      connectedLine: '浏览器授权、订阅 Key 和本地模型目录均已同步',
      errorTitle: '连接异常，需要重新检查',
      errorLine: 'Quorix 或模型目录当前不可用',
      signedOutTitle: '已退出连接',
      signedOutLine: '本机仍保留历史配置，重新登录后可恢复',
      notConnectedTitle: '尚未连接',
      notConnectedLine: '连接后会自动读取用户与订阅信息',
      manageConnection: '管理连接',
      rowUser: '用户',
      defaultUser: 'ZORVAPI 用户',
      rowPlan: '订阅套餐',
      defaultPlan: '有效订阅',
      rowRemaining: '月度剩余',
      byQuota: '按订阅额度',
      rowBalance: '余额',
      usagePrefix: '本月用量 ',
      unlimited: '不限额',
      daysSuffix: ' 天后到期',
      signOut: '退出 ZORVAPI 连接',
      signingOut: '退出中…',
      progressLabel: '配置进度',
      stepDetect: '检测环境',
      stepConnect: '连接供应商',
      stepSync: '同步模型',
      stepDone: '完成',
      startHere: '从这里开始',
      connectHeading: '一次连接，自动准备好',
      connectIndex: '01',
      methodsLabel: '模型连接方式',
      relayCardInstalled: '连接 ZORVAPI',
      relayCardMissing: '安装并连接 ZORVAPI',
      relayCardLine: '授权后自动导入多供应商模型',
      relayCardArrow: '↗',
      manualCard: '手动添加供应商',
      manualCardLine: '自动准备环境后，自定义 Base URL、模型和 API Key',
      manualCardArrow: '→',
      connectNote: '浏览器授权使用短时 PKCE 校验；长期模型 Key 不会出现在网页、链接或日志中。',
      routesLabel: '模型路由',
      routesPrefix: '已准备 ',
      modelsSuffix: ' 个模型',
      sync: ' 同步',
      availVerified: '已验证',
      availOffline: '不可用',
      availConfigured: '已配置',
      availUnchecked: '待验证',
      defaultPrefix: '默认 · ',
      managerLabel: '模型管理',
      managerHint: '移除后会同步 Quorix 和 Codex 目录',
      remove: '移除',
      currentDefault: '当前默认模型',
      locked: '已锁定',
      lock: '锁定此路由',
      checking: '验证中…',
      check: '验证可用性',
      removeTitle: '移除这个模型？',
      removeLine: '将从当前路由和 Codex 模型目录中移除：',
      removeHint: '已有配置会保留备份；至少会保留一个可用模型。',
      cancel: '取消',
      confirmRemove: '确认移除',
      runtimeMark: 'QX',
      runtimeLabel: '本机组件',
      installedFallback: '已安装',
      ready: '已就绪',
      waitingStart: '等待启动',
      notInstalled: '尚未安装 Quorix',
      portPrefix: '端口 ',
      notInstalledLine: '安装后由 Manager 自动检测、备份并配置',
      openConsole: '打开 Quorix',
      advanced: '高级设置',
      collapseAdvanced: '收起高级设置',
      advancedHint: '只在需要时打开',
      localPort: '本机端口',
      catalog: '模型目录',
      catalogFallback: '~/.codex/quorix-catalog.json',
      restore: '恢复备份',
      keyEditor: 'ZORV 手动配置',
      keyEditorHint: '填写分组 Key 后保存并同步',
      apiKeySuffix: ' API Key',
      keyPlaceholder: '仅保存到本机 Quorix 配置',
      addCustom: '添加自定义路由',
      removeCustom: '移除自定义路由',
      saveAndSync: '保存并同步模型',
      saving: '正在保存…',
      routeId: '路由 ID',
      displayName: '显示名称',
      baseUrl: 'Base URL',
      baseUrlPlaceholder: 'https://provider.example/v1',
      modelId: '模型 ID',
      modelPlaceholder: 'model-name',
      apiKey: 'API Key',
      connectEyebrow: '连接方式',
      close: '关闭',
      relayBody: '点击后会打开 ZORVAPI 登录授权页。授权成功后浏览器窗口会自动关闭，Manager 将回到前台并自动校验账户、订阅、路由和模型目录。',
      browserSignIn: '浏览器登录并连接',
      waitingBrowser: '正在等待浏览器授权…',
      relayNote: '无需粘贴配置码，长期 API Key 不会显示在网页、链接或日志中。',
      manualBody: '填写一条自定义供应商路由。保存后会同步到 Quorix 和 Codex 模型目录。',
      manualSave: '保存并同步',
      manualSaving: '保存中…',
      successEyebrow: '连接完成',
      successTitle: 'ZORVAPI 已授权并同步',
      successCheck: '订阅凭据已验证，可以直接使用',
      successService: 'Quorix ',
      successSaved: '配置已保存',
      successNote: '已创建或复用 Manager 专用订阅 Key；长期 Key 不会回显。',
      successRoutes: '已连接路由',
      routesUnit: ' 条',
      successModels: '已同步模型',
      modelsUnit: ' 个',
      successService2: '本机服务',
      loopbackPrefix: '127.0.0.1:',
      successHint: '请完全退出并重新打开 Codex，让原生模型选择器读取最新目录。',
      done: '完成',
    });
  });

  it('stay Chinese whatever the language', async () => {
    localStorage.setItem('tvq.lang', 'fr');
    await openPanel('missing');
    expect($('.qx-hero-title')!.textContent).toBe(T.heroTitle);
    expect($('.qx-panel')!.getAttribute('aria-label')).toBe(T.panelLabel);
  });
});

describe('loading', () => {
  it('shows the detecting notice, asks for the status once under StrictMode and hands it to the screen', async () => {
    const statuses = await openPanel('stopped', { hold: ['quorix_status'] });
    expect(notice()).toBe(T.detecting);
    standIn.release('quorix_status');
    await settle();
    expect(sent()).toEqual(['quorix_status']);
    expect(notice()).toBe(T.detectedInstalled);
    expect(statuses).toEqual([routingWorld.current()]);
  });

  it.each([
    ['missing', T.detectedMissing],
    ['connected', T.detectedInstalled],
  ] as const)('%s: the notice says whether it is installed', async (scenario, text) => {
    await openPanel(scenario);
    expect(notice()).toBe(text);
  });

  it('a rejection shows its message', async () => {
    standIn.fail('quorix_status', REJECTED, 1);
    await openPanel('missing');
    expect(notice()).toBe(REJECTED.message);
  });

  it('an answer that is no status is refused and not handed on', async () => {
    const statuses = await openPanel('missing', { hold: ['quorix_status'] });
    standIn.answer('quorix_status', 'not a status');
    standIn.release('quorix_status');
    await settle();
    expect([notice(), statuses]).toEqual(['malformed_answer', []]);
  });

  it('never polls', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await openPanel('ready');
      await vi.advanceTimersByTimeAsync(60_000);
      expect(sent()).toEqual(['quorix_status']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('before anything is installed', () => {
  it('shows the three placeholders, 18 models, one model for the route in focus, step 0 and the install button', async () => {
    await openPanel('missing');
    expect(routeRows()).toEqual([
      ['G', 'GPT', `7${T.modelsSuffix}`, 'true'],
      ['C', 'Claude', `6${T.modelsSuffix}`, 'false'],
      ['X', 'Grok', `5${T.modelsSuffix}`, 'false'],
    ]);
    expect($('.qx-routes h4')!.textContent).toBe(`${T.routesPrefix}18${T.modelsSuffix}`);
    expect(modelRows()).toEqual(['gpt-5.6-sol']);
    expect($('.qx-steps')!.dataset.step).toBe('0');
    expect($$('.qx-steps li.is-active').length).toBe(1);
    expect($('.qx-hero-button')!.textContent).toBe(T.heroInstall);
    expect($('.qx-runtime strong')!.textContent).toBe(T.notInstalled);
    for (const action of ['sync', 'check', 'console']) expect($<HTMLButtonElement>(`[data-action="${action}"]`)!.disabled).toBe(true);
  });
});

describe('hero and relay card', () => {
  it('install: every action button waits on the busy key; the dialog opens only after the install worked', async () => {
    await openPanel('missing', { hold: ['quorix_install'] });
    await clickAndSettle($('.qx-hero-button')!);
    expect(dialog()).toBeNull();
    expect($('.qx-hero-button .tvq-icon-loader.is-spinning')).not.toBeNull();
    expect(actionButtons().filter((b) => !b.disabled)).toEqual([]);
    standIn.release('quorix_install');
    await settle();
    await settle();
    expect(notice()).toBe(T.installedNext);
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(T.heroConnect);
    expect(sent()).toEqual(['quorix_status', 'quorix_install']);
  });

  it('a failed install opens nothing and shows the message', async () => {
    await openPanel('missing');
    standIn.fail('quorix_install', REJECTED, 1);
    await clickAndSettle($('.qx-hero-button')!);
    expect([dialog(), notice()]).toEqual([null, REJECTED.message]);
  });

  it('start: the dialog opens at once with its sign-in disabled until the start ends, whose notice comes last', async () => {
    await openPanel('stopped', { hold: ['quorix_start'] });
    await clickAndSettle($('.qx-hero-button')!);
    expect(dialog()).not.toBeNull();
    expect(notice()).toBe(T.signInOpened);
    expect(button(T.browserSignIn).disabled).toBe(true);
    standIn.release('quorix_start');
    await settle();
    await settle();
    expect(notice()).toBe(T.startedNext);
    expect(button(T.browserSignIn).disabled).toBe(false);
  });

  it('ready: only the dialog and its notice, nothing sent', async () => {
    await openPanel('ready');
    await clickAndSettle($('[data-method="relay"]')!);
    expect(sent()).toEqual(['quorix_status']);
    expect(notice()).toBe(T.signInOpened);
    expect(dialog()).not.toBeNull();
  });

  it.each([
    ['missing', T.heroInstall, 'globe'],
    ['ready', T.heroConnect, 'globe'],
    ['error', T.heroReconnect, 'refresh'],
    ['signedOut', T.heroSignInAgain, 'globe'],
  ] as const)('%s: the hero reads "%s"', async (scenario, label, icon) => {
    await openPanel(scenario);
    expect($('.qx-hero-button')!.textContent).toBe(label);
    expect($(`.qx-hero-button .tvq-icon-${icon}`)).not.toBeNull();
  });

  it('connected: the hero names the account instead of a button', async () => {
    await openPanel('connected');
    expect($('.qx-hero-button')).toBeNull();
    expect($('.qx-hero-state')!.textContent).toBe(`${T.heroConnected}Ada Lovelace`);
  });
});

describe('browser sign-in', () => {
  it('success: stores the status, closes the connect dialog and shows the success dialog', async () => {
    const statuses = await openPanel('ready');
    await clickAndSettle($('.qx-hero-button')!);
    await clickAndSettle(button(T.browserSignIn));
    expect(sent()).toEqual(['quorix_status', 'quorix_connect_zorv_oauth']);
    expect(notice()).toBe(T.signedIn);
    expect(statuses.at(-1)).toEqual(routingWorld.current());
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(T.successTitle);
    expect($$('.qx-success dd').map((d) => d.textContent)).toEqual([`3${T.routesUnit}`, `6${T.modelsUnit}`, '127.0.0.1:10100']);
    expect($('.qx-success-service')!.textContent).toBe(`${T.successService}${T.ready}`);
    press(dialog()!, 'Escape');
    await settle();
    expect(dialog()).toBeNull();
    expect($('.qx-account')!.dataset.state).toBe('connected');
  });

  it.each([
    ['connected without an account', 'noAccount', T.signInIncomplete],
    ['an error status', 'error', 'ZORVAPI 授权已过期，请重新登录'],
  ] as const)('%s keeps the dialog open with the error, and the status is stored', async (_name, signIn, text) => {
    const statuses = await openPanel('ready', { overrides: { signIn } });
    await clickAndSettle($('.qx-hero-button')!);
    await clickAndSettle(button(T.browserSignIn));
    expect(dialog()!.querySelector('.banner--err')!.textContent).toBe(text);
    expect(statuses.at(-1)).toEqual(routingWorld.current());
    expect(notice()).toBe(T.signInOpened);
  });

  it('a rejection shows its message inside the dialog; the next try clears it while it waits', async () => {
    await openPanel('ready');
    await clickAndSettle($('.qx-hero-button')!);
    standIn.fail('quorix_connect_zorv_oauth', REJECTED, 1);
    await clickAndSettle(button(T.browserSignIn));
    expect(dialog()!.querySelector('.banner--err')!.textContent).toBe(REJECTED.message);
    standIn.hold('quorix_connect_zorv_oauth');
    await clickAndSettle(button(T.browserSignIn));
    expect(dialog()!.querySelector('.banner--err')).toBeNull();
    expect(button(T.waitingBrowser).disabled).toBe(true);
    standIn.release('quorix_connect_zorv_oauth');
    await settle();
  });

  it('back-end texts are shown as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b>';
    await openPanel('ready', { overrides: { signIn: 'noAccount' } });
    standIn.answer('quorix_connect_zorv_oauth', () => routingWorld.records.status({ ...routingWorld.current(), connectionStatus: 'error', error: hostile }));
    await clickAndSettle($('.qx-hero-button')!);
    await clickAndSettle(button(T.browserSignIn));
    expect(dialog()!.querySelector('.banner--err')!.textContent).toBe(hostile);
    expect(document.querySelector('.qx-panel img, [role="dialog"] img, .qx-panel b, [role="dialog"] b')).toBeNull();
  });

  it('never redeems a connection code', async () => {
    await openPanel('ready');
    await clickAndSettle($('.qx-hero-button')!);
    await clickAndSettle(button(T.browserSignIn));
    expect(standIn.names()).not.toContain('quorix_connect_zorv');
  });
});

describe('manual card', () => {
  it.each([
    ['missing', 'quorix_install', T.installedManual],
    ['stopped', 'quorix_start', T.startedManual],
  ] as const)('%s: %s first, then the manual dialog', async (scenario, cmd, text) => {
    await openPanel(scenario);
    await clickAndSettle($('[data-method="manual"]')!);
    expect(sent()).toEqual(['quorix_status', cmd]);
    expect(notice()).toBe(text);
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(T.manualCard);
  });

  it.each([['missing', 'quorix_install'], ['stopped', 'quorix_start']] as const)('%s: a failed %s stops before the dialog', async (scenario, cmd) => {
    await openPanel(scenario);
    standIn.fail(cmd, REJECTED, 1);
    await clickAndSettle($('[data-method="manual"]')!);
    expect([dialog(), notice()]).toEqual([null, REJECTED.message]);
  });

  it('saves the custom route, syncs, closes; the route form is shared with the advanced section', async () => {
    await openPanel('ready');
    await clickAndSettle($('[data-method="manual"]')!);
    expect(keyField(T.routeId).value).toBe('custom-provider');
    expect(keyField(T.displayName).value).toBe('自定义供应商');
    expect(button(T.manualSave).disabled).toBe(true);
    type(keyField(T.baseUrl), 'https://llm.acme.test/v1');
    type(keyField(T.modelId), 'acme-large');
    type(keyField(T.apiKey), 'sk-acme-typed');
    await clickAndSettle(button(T.manualSave));
    expect(sent()).toEqual(['quorix_status', 'quorix_save', 'quorix_sync']);
    expect(routingWorld.saved()[0]).toMatchObject({ defaultRoute: 'custom-provider/acme-large', port: 10100, codexProviderId: 'quorix' });
    expect(notice()).toBe(T.savedManual);
    expect(dialog()).toBeNull();
    await clickAndSettle(button(T.advanced));
    expect(button(T.removeCustom).getAttribute('aria-pressed')).toBe('true');
    expect(keyField(T.modelId).value).toBe('acme-large');
  });

  it('Cancel, the close icon, Escape and the backdrop close it', async () => {
    await openPanel('ready');
    for (const close of [() => button(T.cancel).click(), () => dialog()!.querySelector<HTMLElement>('button[aria-label="关闭"]')!.click(), () => press(dialog()!, 'Escape'), () => (dialog()!.closest('.sheet-scrim') as HTMLElement).click()]) {
      await clickAndSettle($('[data-method="manual"]')!);
      expect(dialog()).not.toBeNull();
      close();
      await settle();
      expect(dialog()).toBeNull();
    }
  });
});

describe('routes', () => {
  it('draws the status’s routes with their availability, marks the locked and the selected one, and manages its models', async () => {
    await openPanel('connected');
    expect(routeRows()).toEqual([
      ['G', 'GPT', `3${T.modelsSuffix}`, 'true'],
      ['C', 'Claude', `2${T.modelsSuffix}`, 'false'],
      ['X', 'Grok', `1${T.modelsSuffix}`, 'false'],
    ]);
    expect($$('.qx-avail').map((a) => a.textContent)).toEqual([T.availVerified, T.availConfigured, T.availOffline]);
    expect($$('.qx-route > .tvq-icon').map((i) => i.classList.contains('tvq-icon-check'))).toEqual([true, true, false]);
    expect($('.qx-manager strong')!.textContent).toBe(`GPT · 3${T.modelsSuffix}`);
    expect(modelRows()).toEqual(['gpt-5.6-sol', 'gpt-5.6-mini', 'gpt-5.6-nano']);
    expect($('[data-action="lock"]')!.textContent).toBe(T.lock);
    await clickAndSettle($('[data-route="zorv-claude"]')!);
    expect(modelRows()).toEqual(['claude-opus-5', 'claude-sonnet-5']);
    expect($('.qx-default-text strong')!.textContent).toBe('claude-opus-5');
    expect($('[data-action="lock"]')!.textContent).toBe(T.locked);
    expect($('.qx-steps')!.dataset.step).toBe('3');
  });

  it('locking while not enabled sends nothing and shows the preview', async () => {
    await openPanel('ready');
    await clickAndSettle($('[data-route="zorv-grok"]')!);
    await clickAndSettle($('[data-action="lock"]')!);
    expect(sent()).toEqual(['quorix_status']);
    expect(notice()).toBe(T.lockPreview);
    expect($('[data-route="zorv-grok"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('locking while enabled sends the route and its default model', async () => {
    await openPanel('connected');
    await clickAndSettle($('[data-route="zorv-gpt"]')!);
    await clickAndSettle($('[data-action="lock"]')!);
    expect(standIn.callsOf('quorix_select_route').map((c) => c.args)).toEqual([{ routeId: 'zorv-gpt', model: 'gpt-5.6-sol' }]);
    expect(notice()).toBe(`${T.lockedPrefix}GPT / gpt-5.6-sol${T.lockedSuffix}`);
    expect($('[data-action="lock"]')!.textContent).toBe(T.locked);
  });

  it.each([
    [{ available: true, detail: 'HTTP 200' }, `${T.checkOk}GPT / gpt-5.6-sol`],
    [{ available: false, detail: 'HTTP 401 密钥无效' }, `${T.checkFailed}HTTP 401 密钥无效`],
  ])('a check shows its outcome and never changes the status', async (check, text) => {
    const statuses = await openPanel('connected', { overrides: { check } });
    await clickAndSettle($('[data-action="check"]')!);
    expect(standIn.callsOf('quorix_check_route').map((c) => c.args)).toEqual([{ routeId: 'zorv-gpt', model: 'gpt-5.6-sol' }]);
    expect(notice()).toBe(text);
    expect(statuses.length).toBe(1);
  });

  it('a check runs beside a busy action with its own flag, and a rejected one only changes the notice', async () => {
    await openPanel('connected', { hold: ['quorix_sync', 'quorix_check_route'] });
    await clickAndSettle($('[data-action="sync"]')!);
    expect($<HTMLButtonElement>('[data-action="lock"]')!.disabled).toBe(true);
    expect($<HTMLButtonElement>('[data-action="check"]')!.disabled).toBe(false);
    await clickAndSettle($('[data-action="check"]')!);
    expect([$('[data-action="check"]')!.textContent, $<HTMLButtonElement>('[data-action="check"]')!.disabled]).toEqual([T.checking, true]);
    standIn.release('quorix_sync');
    await settle();
    expect(notice()).toBe(T.synced);
    standIn.fail('quorix_check_route', REJECTED, 1);
    standIn.release('quorix_check_route');
    await settle();
    await settle();
    expect(notice()).toBe(REJECTED.message);
    expect($('[data-action="check"]')!.textContent).toBe(T.check);
  });

  it('removing asks first, keeps the question open after a rejection, and closes it after the removal', async () => {
    await openPanel('connected');
    await clickAndSettle($('[data-route="zorv-claude"]')!);
    await clickAndSettle(buttonsNamed(T.remove)[1]);
    expect(dialog()!.querySelector('h2')!.textContent).toBe(T.removeTitle);
    expect(dialog()!.querySelector('.qx-removal-model')!.textContent).toBe('claude-sonnet-5');
    expect(document.activeElement!.textContent).toBe(T.cancel);
    standIn.fail('quorix_remove_model', REJECTED, 1);
    await clickAndSettle(button(T.confirmRemove));
    expect([notice(), dialog() !== null]).toEqual([REJECTED.message, true]);
    await clickAndSettle(button(T.confirmRemove));
    expect(standIn.callsOf('quorix_remove_model').at(-1)!.args).toEqual({ routeId: 'zorv-claude', model: 'claude-sonnet-5' });
    expect(notice()).toBe(`${T.removedPrefix}claude-sonnet-5${T.removedSuffix}`);
    expect(dialog()).toBeNull();
    expect(modelRows()).toEqual(['claude-opus-5']);
  });

  it('when a route disappears the selection moves to the locked route, else to the first', async () => {
    await openPanel('connected', { overrides: { status: { routes: [routingWorld.records.route('a', 'A', ['a1']), routingWorld.records.route('b', 'B', ['b1', 'b2'], { locked: true })] } } });
    expect($('[data-route="b"]')!.getAttribute('aria-pressed')).toBe('true');
    await clickAndSettle(buttonsNamed(T.remove)[0]);
    await clickAndSettle(button(T.confirmRemove));
    await clickAndSettle(buttonsNamed(T.remove)[0]);
    await clickAndSettle(button(T.confirmRemove));
    expect(routeRows().map((r) => r[1])).toEqual(['A']);
    expect($('[data-route="a"]')!.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('account card', () => {
  it('connected with an account: four rows, dollar amounts, the usage line and bar', async () => {
    await openPanel('connected');
    expect($('.qx-account-title')!.textContent).toBe(T.connectedTitle);
    expect($$('.qx-account dd').map((d) => d.textContent)).toEqual(['Ada Lovelace', 'Pro 月卡', '$90.00', '$12.50']);
    expect($('.qx-usage-line')!.textContent).toBe(`${T.usagePrefix}$30.00 / $120.00${'26'}${T.daysSuffix}`);
    expect($('.qx-usage-bar')!.dataset.percent).toBe('25');
    expect(button(T.signOut)).not.toBeNull();
  });

  it('fallbacks: no names, no group, no limit, used over nothing', async () => {
    const account = { ...routingWorld.ACCOUNT, displayName: null, email: null, subscriptions: [{ groupName: null, monthlyUsedUsd: 500, monthlyLimitUsd: 0, monthlyRemainingUsd: 3, daysRemaining: 4 }] };
    await openPanel('connected', { overrides: { status: { account } } });
    expect($$('.qx-account dd').map((d) => d.textContent)).toEqual([T.defaultUser, T.defaultPlan, T.byQuota, '$12.50']);
    expect($('.qx-usage-line')!.textContent).toBe(`${T.usagePrefix}$500.00 / ${T.unlimited}4${T.daysSuffix}`);
    expect($('.qx-usage-bar')!.dataset.percent).toBe('0');
    expect($('.qx-hero-state')!.textContent).toBe(`${T.heroConnected}${T.subscriptionAccount}`);
  });

  it('a used amount over the limit fills the bar to 100', async () => {
    const account = { ...routingWorld.ACCOUNT, subscriptions: [{ groupName: 'g', monthlyUsedUsd: 300, monthlyLimitUsd: 120, monthlyRemainingUsd: 0, daysRemaining: 1 }] };
    await openPanel('connected', { overrides: { status: { account } } });
    expect($('.qx-usage-bar')!.dataset.percent).toBe('100');
  });

  it.each([
    ['error', T.errorTitle, 'alert'],
    ['signedOut', T.signedOutTitle, 'globe'],
    ['ready', T.notConnectedTitle, 'globe'],
  ] as const)('%s: title and icon, no rows and no sign-out', async (scenario, title, icon) => {
    await openPanel(scenario);
    expect($('.qx-account-title')!.textContent).toBe(title);
    expect($(`.qx-account-icon .tvq-icon-${icon}`)).not.toBeNull();
    expect($('.qx-account dl')).toBeNull();
    expect(buttonsNamed(T.signOut)).toEqual([]);
  });

  it('"manage connection" opens the relay sign-in', async () => {
    await openPanel('connected');
    await clickAndSettle(button(T.manageConnection));
    expect(dialog()!.querySelector('.cfg-dialog-title')!.textContent).toBe(T.heroConnect);
  });

  it('the environment section summarises the runtime and says whether it is supported', async () => {
    await openPanel('missing', { overrides: { status: { environment: { platform: 'linux', architecture: 'aarch64', supported: false, runtimeState: 'unsupported', installStrategy: 'unavailable', detail: '<i>no build</i>' } } } });
    const env = $('section[aria-label="Quorix 环境检测"]')!;
    expect(env.textContent).toBe(`${T.environmentLabel}linux / aarch64${T.envUnsupported}<i>no build</i>${T.envNeedsWork}`);
    expect(env.querySelector('i')).toBeNull();
  });
});

describe('runner actions', () => {
  it.each([
    ['sync', () => $('[data-action="sync"]')!, 'quorix_sync', T.synced],
    ['restore', () => button(T.restore), 'quorix_restore', T.restored],
    ['sign out', () => button(T.signOut), 'quorix_disconnect_zorv', T.signedOut],
  ])('%s sends its command, stores the answer and shows its notice; a rejection shows the message', async (_name, find, cmd, text) => {
    const statuses = await openPanel('connected');
    if (!$('.qx-advanced')) await clickAndSettle(button(T.advanced));
    standIn.fail(cmd, REJECTED, 1);
    await clickAndSettle(find());
    expect([notice(), statuses.length]).toEqual([REJECTED.message, 1]);
    await clickAndSettle(find());
    expect(sent().filter((n) => n === cmd).length).toBe(2);
    expect(notice()).toBe(text);
    expect(statuses.at(-1)).toEqual(routingWorld.current());
  });

  it('signing out reads "退出中…" while it runs', async () => {
    await openPanel('connected', { hold: ['quorix_disconnect_zorv'] });
    await clickAndSettle(button(T.signOut));
    expect(button(T.signingOut).disabled).toBe(true);
    standIn.release('quorix_disconnect_zorv');
    await settle();
    expect($('.qx-account')!.dataset.state).toBe('signedOut');
  });

  it('restore is disabled without a backup', async () => {
    await openPanel('ready');
    await clickAndSettle(button(T.advanced));
    expect(button(T.restore).disabled).toBe(true);
  });
});

describe('saving from the advanced section', () => {
  async function withKeys(keys: Record<string, string>) {
    if (!$('.qx-advanced')) await clickAndSettle(button(T.advanced));
    for (const [label, value] of Object.entries(keys)) type(keyField(`${label}${T.apiKeySuffix}`), value);
  }

  it('key fields are password fields that browsers must not fill or check', async () => {
    await openPanel('ready');
    await clickAndSettle(button(T.advanced));
    for (const label of ['GPT', 'Claude', 'Grok']) {
      const field = keyField(`${label}${T.apiKeySuffix}`);
      expect([field.type, field.getAttribute('autocomplete'), field.getAttribute('spellcheck'), field.placeholder]).toEqual(['password', 'new-password', 'false', T.keyPlaceholder]);
    }
    expect([keyField(T.localPort).value, keyField(T.catalog).value]).toEqual(['10100', '~/.codex/quorix-catalog.json']);
  });

  it('three keys: save, then sync; the save’s answer is the one stored', async () => {
    const statuses = await openPanel('ready', { overrides: { status: { port: 0 } } });
    await withKeys({ GPT: 'k-gpt', Claude: 'k-claude' });
    expect(button(T.saveAndSync).disabled).toBe(true);
    await withKeys({ Grok: 'k-grok' });
    standIn.answer('quorix_sync', () => routingWorld.records.status({ installed: true, serviceState: 'ready', version: 'sync-answer' }));
    await clickAndSettle(button(T.saveAndSync));
    expect(sent()).toEqual(['quorix_status', 'quorix_save', 'quorix_sync']);
    expect(routingWorld.saved()).toEqual([expect.objectContaining({ port: 10100, defaultRoute: 'zorv-gpt/gpt-5.6-sol' })]);
    // The relay routes go to the relay address the screen hands the panel.
    const relayBases = (routingWorld.saved()[0] as { routes: { baseUrl: string }[] }).routes.map((r) => r.baseUrl);
    expect(relayBases).toEqual([RELAY_API_BASE, RELAY_API_BASE, RELAY_API_BASE]);
    expect(notice()).toBe(T.saved);
    expect(statuses.at(-1)!.version).toBe('0.9.1');
    expect($('.qx-runtime strong')!.textContent).toBe(`Quorix 0.9.1 · ${T.ready}`);
  });

  it('a rejected save skips the sync; a rejected sync keeps the saved status', async () => {
    const statuses = await openPanel('ready');
    await withKeys({ GPT: 'a', Claude: 'b', Grok: 'c' });
    standIn.fail('quorix_save', REJECTED, 1);
    await clickAndSettle(button(T.saveAndSync));
    expect(sent()).toEqual(['quorix_status', 'quorix_save']);
    expect(notice()).toBe(REJECTED.message);
    standIn.fail('quorix_sync', { code: 'engine', message: '同步失败' }, 1);
    await clickAndSettle(button(T.saveAndSync));
    expect(notice()).toBe('同步失败');
    expect(statuses.at(-1)!.enabled).toBe(true);
  });

  it('reads "正在保存…" while saving', async () => {
    await openPanel('ready', { hold: ['quorix_save'] });
    await withKeys({ GPT: 'a', Claude: 'b', Grok: 'c' });
    await clickAndSettle(button(T.saveAndSync));
    expect(button(T.saving).disabled).toBe(true);
    standIn.release('quorix_save');
    await settle();
  });

  it('typed keys never reach storage or the error log, and leaving the panel drops them', async () => {
    await openConfig('single');
    routingWorld.use('ready');
    await clickAndSettle($('[data-mode="multi"]')!);
    await withKeys({ GPT: 'sk-typed-gpt-secret', Claude: 'sk-typed-claude-secret' });
    await clickAndSettle(button(T.addCustom));
    type(keyField(T.apiKey), 'sk-typed-custom-secret');
    const stored = JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    const logged = JSON.stringify(standIn.callsOf('log_frontend_error'));
    for (const secret of ['sk-typed-gpt-secret', 'sk-typed-claude-secret', 'sk-typed-custom-secret', '0.9.1']) {
      expect(stored).not.toContain(secret);
      expect(logged).not.toContain(secret);
    }
    await clickAndSettle($('[data-mode="single"]')!);
    await clickAndSettle($('[data-mode="multi"]')!);
    await clickAndSettle(button(T.advanced));
    expect(keyField(`GPT${T.apiKeySuffix}`).value).toBe('');
    expect(buttonsNamed(T.removeCustom)).toEqual([]);
  });
});

describe('local console', () => {
  it.each([
    ['a status without a port', 'ready', { port: 0 }, ['open_url'], 'http://127.0.0.1:10100'],
    ['a stopped service', 'stopped', { port: 12345 }, ['quorix_start', 'open_url'], 'http://127.0.0.1:12345'],
  ] as const)('%s: starts as needed, then opens the console', async (_name, scenario, status, commands, url) => {
    await openPanel(scenario, { overrides: { status } });
    await clickAndSettle(button(T.openConsole));
    expect(sent()).toEqual(['quorix_status', ...commands]);
    expect(standIn.callsOf('open_url').map((c) => c.args)).toEqual([{ url }]);
    expect(notice()).toBe(T.consoleOpened);
  });

  it('a failed start stops before the browser', async () => {
    await openPanel('stopped');
    standIn.fail('quorix_start', REJECTED, 1);
    await clickAndSettle(button(T.openConsole));
    expect(standIn.callsOf('open_url')).toEqual([]);
    expect(notice()).toBe(REJECTED.message);
  });
});

describe('in the configuration screen', () => {
  it('fills the multi mode: its own status request, and its statuses switch the screen to multi', async () => {
    await openConfig('single');
    routingWorld.use('ready');
    await clickAndSettle($('[data-mode="multi"]')!);
    expect(standIn.names().filter((n) => n.startsWith('quorix_'))).toEqual(['quorix_status', 'quorix_status']);
    expect($('.qx-panel')).not.toBeNull();
    await clickAndSettle($('[data-mode="single"]')!);
    expect($('.qx-panel')).toBeNull();
    await clickAndSettle($('[data-mode="multi"]')!);
    await clickAndSettle(button(T.advanced));
    for (const label of ['GPT', 'Claude', 'Grok']) type(keyField(`${label}${T.apiKeySuffix}`), `k-${label}`);
    await clickAndSettle(button(T.saveAndSync));
    expect($('.cfg-overview h2')!.textContent).toBe('Quorix multi-model');
    expect($('[data-mode="multi"] .cfg-mode-line')!.textContent).toBe('Quorix 0.9.1 · 3 models');
  });
});
