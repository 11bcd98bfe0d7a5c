import { describe, it, expect } from 'vitest';
import {
  INITIAL_CUSTOM_ROUTE,
  RELAY_ROUTES,
  buildConfigInput,
  customRouteComplete,
  displayedRoutes,
  dollars,
  environmentSummary,
  headingModelCount,
  readQuorixStatus,
  reselect,
  saveAllowed,
  stepReached,
  usagePercent,
  type QuorixStatus,
} from '../src/config/routingModel';
import { ROUTING_TEXTS as T } from '../src/config/routingTexts';

// The relay address the screen's snapshot carries.
const RELAY = 'https://relay.build.test/v1';

const status = (over: Record<string, unknown> = {}): QuorixStatus => readQuorixStatus({ installed: true, serviceState: 'ready', ...over })!;
const route = (id: string, locked = false, models = ['m']) => ({ id, label: id, models, defaultModel: models[0], availability: 'configured', locked });
const THREE_KEYS = { 'zorv-gpt': 'k-gpt', 'zorv-claude': 'k-claude', 'zorv-grok': 'k-grok' };
const CUSTOM = { id: 'acme', label: 'Acme', baseUrl: 'https://llm.acme.test/v1', model: 'acme-large', apiKey: 'k-acme' };

describe('reading the status', () => {
  it.each([
    ['absent', undefined, 10100],
    ['zero', 0, 10100],
    ['a real port', 10234, 10234],
    ['negative', -5, 10100],
    ['too large', 70000, 10100],
    ['a text', '10234', 10100],
    ['a fraction', 10100.5, 10100],
  ])('a port that is %s reads as %i', (_name, port, expected) => {
    expect(readQuorixStatus({ port })!.port).toBe(expected);
  });

  it('is null for anything that is not an object, and reads a bare object as empty values', () => {
    for (const value of [null, 'text', 3, [], undefined]) expect(readQuorixStatus(value)).toBeNull();
    expect(readQuorixStatus({ routes: [null, 'x', { id: 'a', models: ['m', 4] }], account: 'x', environment: [] })).toMatchObject({
      installed: false,
      modelCount: null,
      routes: [{ id: 'a', models: ['m'], defaultModel: '', locked: false }],
      account: null,
      environment: null,
      error: null,
    });
  });
});

describe('the configuration a save sends', () => {
  it('keys for all three relay routes: the GPT route is the default and all three go enabled, to the relay address', () => {
    const input = buildConfigInput(status({ port: 12000, codexProviderId: 'qx' }), THREE_KEYS, false, INITIAL_CUSTOM_ROUTE, RELAY);
    expect(input).toEqual({
      enabled: true,
      port: 12000,
      codexProviderId: 'qx',
      defaultRoute: 'zorv-gpt/gpt-5.6-sol',
      routes: [
        { id: 'zorv-gpt', label: 'GPT', adapter: 'openai-responses', baseUrl: RELAY, apiKey: 'k-gpt', models: ['gpt-5.6-sol'], defaultModel: 'gpt-5.6-sol', enabled: true },
        { id: 'zorv-claude', label: 'Claude', adapter: 'openai-responses', baseUrl: RELAY, apiKey: 'k-claude', models: ['claude-opus-5'], defaultModel: 'claude-opus-5', enabled: true },
        { id: 'zorv-grok', label: 'Grok', adapter: 'openai-responses', baseUrl: RELAY, apiKey: 'k-grok', models: ['grok-4.6'], defaultModel: 'grok-4.6', enabled: true },
      ],
    });
  });

  it('two keys and a custom route: the custom route is the default, the keyless relay route goes disabled without a key', () => {
    const input = buildConfigInput(status(), { 'zorv-gpt': 'k-gpt', 'zorv-grok': 'k-grok' }, true, CUSTOM, RELAY);
    expect(input.defaultRoute).toBe('acme/acme-large');
    expect(input.routes.map((r) => [r.id, r.enabled, r.apiKey])).toEqual([
      ['zorv-gpt', true, 'k-gpt'],
      ['zorv-claude', false, undefined],
      ['zorv-grok', true, 'k-grok'],
      ['acme', true, 'k-acme'],
    ]);
    expect('apiKey' in input.routes[1]).toBe(false);
    expect(input.routes[3]).toEqual({ id: 'acme', label: 'Acme', adapter: 'openai-responses', baseUrl: CUSTOM.baseUrl, apiKey: 'k-acme', models: ['acme-large'], defaultModel: 'acme-large', enabled: true });
  });

  it('texts go as typed: a key of blanks is sent but the route stays off; a custom route of blanks is complete and sent untrimmed', () => {
    const blanks = { id: ' ', label: '  ', baseUrl: ' ', model: '\t', apiKey: ' ' };
    expect(customRouteComplete(blanks)).toBe(true);
    const input = buildConfigInput(status(), { 'zorv-gpt': '  ', 'zorv-claude': ' k ' }, true, blanks, RELAY);
    expect(input.routes[0]).toMatchObject({ apiKey: '  ', enabled: false });
    expect(input.routes[1]).toMatchObject({ apiKey: ' k ', enabled: true });
    expect(input.routes[3]).toMatchObject({ id: ' ', label: '  ', baseUrl: ' ', models: ['\t'], defaultModel: '\t', apiKey: ' ' });
    expect(input.defaultRoute).toBe(' /\t');
  });

  it('a custom route without a key is sent without one; a switched-off custom route is not sent', () => {
    expect('apiKey' in buildConfigInput(status(), {}, true, { ...CUSTOM, apiKey: '' }, RELAY).routes[3]).toBe(false);
    expect(buildConfigInput(status(), THREE_KEYS, false, CUSTOM, RELAY).routes.map((r) => r.id)).toEqual(['zorv-gpt', 'zorv-claude', 'zorv-grok']);
  });

  it.each([
    ['no status', null, 10100, 'quorix'],
    ['a status without a port or provider id', readQuorixStatus({ codexProviderId: '' }), 10100, 'quorix'],
  ])('%s: port 10100 and provider "quorix"', (_name, held, port, provider) => {
    const input = buildConfigInput(held, THREE_KEYS, false, INITIAL_CUSTOM_ROUTE, RELAY);
    expect([input.port, input.codexProviderId]).toEqual([port, provider]);
  });

  it.each([
    ['three keys', THREE_KEYS, false, INITIAL_CUSTOM_ROUTE, true],
    ['a blank key among three', { ...THREE_KEYS, 'zorv-grok': '  ' }, false, INITIAL_CUSTOM_ROUTE, false],
    ['a complete custom route', {}, true, CUSTOM, true],
    ['a complete custom route switched off', {}, false, CUSTOM, false],
    ['a custom route without a model', {}, true, { ...CUSTOM, model: '' }, false],
    ['the untouched custom form', {}, true, INITIAL_CUSTOM_ROUTE, false],
  ])('saving is allowed with %s: %s', (_name, keys, on, custom, allowed) => {
    expect(saveAllowed(keys, on, custom)).toBe(allowed);
  });
});

describe('routes shown', () => {
  it('without routes: the three relay placeholders with 7, 6 and 5 models, one model each, locked on the selection; 18 in the heading', () => {
    const shown = displayedRoutes(null, 'zorv-claude');
    expect(shown.map((r) => [r.id, r.initial, r.accent, r.count, r.models, r.availability, r.locked])).toEqual([
      ['zorv-gpt', 'G', 'blue', 7, ['gpt-5.6-sol'], 'configured', false],
      ['zorv-claude', 'C', 'peach', 6, ['claude-opus-5'], 'configured', true],
      ['zorv-grok', 'X', 'lime', 5, ['grok-4.6'], 'configured', false],
    ]);
    expect(shown.map((r) => r.provider)).toEqual(['ZORV API', 'ZORV API', 'ZORV API']);
    expect(headingModelCount(null)).toBe(18);
    expect(headingModelCount(status({ modelCount: 0 }))).toBe(18);
    expect(headingModelCount(status({ modelCount: 4 }))).toBe(4);
  });

  it('with routes: look by position, the fourth and later like the third; the label is also the provider text', () => {
    const held = status({ routes: ['a', 'b', 'c', 'd'].map((id) => route(id)) });
    expect(displayedRoutes(held, 'a').map((r) => [r.initial, r.accent, r.provider])).toEqual([
      ['G', 'blue', 'a'],
      ['C', 'peach', 'b'],
      ['X', 'lime', 'c'],
      ['X', 'lime', 'd'],
    ]);
  });

  it.each([
    ['the selection is still there', [route('a'), route('b')], 'b', null],
    ['it is gone and one route is locked', [route('a'), route('b', true)], 'zorv-gpt', 'b'],
    ['it is gone and none is locked', [route('a'), route('b')], 'zorv-gpt', 'a'],
    ['there are no routes', [], 'zorv-gpt', null],
  ])('the selection when %s', (_name, routes, selected, expected) => {
    expect(reselect(status({ routes }), selected)).toBe(expected);
  });
});

describe('progress, amounts and environment', () => {
  it.each([
    ['no status', null, 0],
    ['not installed', readQuorixStatus({ installed: false, enabled: true, modelCount: 3 }), 0],
    ['installed, not enabled', status({ enabled: false }), 1],
    ['enabled without models', status({ enabled: true, modelCount: 0 }), 2],
    ['enabled with models', status({ enabled: true, modelCount: 3 }), 3],
  ])('step reached with %s: %i', (_name, held, step) => {
    expect(stepReached(held)).toBe(step);
  });

  it.each([
    [30, 120, 25],
    [150, 120, 100],
    [-10, 120, 0],
    [30, 0, 0],
    [30, -1, 0],
  ])('used %d of %d fills %d per cent', (used, limit, percent) => {
    expect(usagePercent({ groupName: null, monthlyUsedUsd: used, monthlyLimitUsd: limit, monthlyRemainingUsd: 0, daysRemaining: 0 })).toBe(percent);
  });

  it('amounts carry a dollar sign and two decimals', () => {
    expect([dollars(12.5), dollars(0), dollars(3.456)]).toEqual(['$12.50', '$0.00', '$3.46']);
  });

  it.each([
    ['managed', 'privateNpm', T.envManaged],
    ['system', 'managedComponent', T.envSystem],
    ['node', 'privateNpm', T.envPrivateNpm],
    ['missing', 'managedComponent', T.envManagedComponent],
    ['unsupported', 'unavailable', T.envUnsupported],
    ['missing', 'reuse', T.envWaiting],
  ])('environment %s / %s: %s', (runtimeState, installStrategy, summary) => {
    expect(environmentSummary({ platform: 'linux', architecture: 'x86_64', supported: true, runtimeState, installStrategy, detail: '' })).toBe(summary);
  });

  it('the relay routes are fixed', () => {
    expect(RELAY_ROUTES.map((r) => [r.id, r.label, r.provider, r.defaultModel, r.placeholderCount, r.accent, r.initial])).toEqual([
      ['zorv-gpt', 'GPT', 'ZORV API', 'gpt-5.6-sol', 7, 'blue', 'G'],
      ['zorv-claude', 'Claude', 'ZORV API', 'claude-opus-5', 6, 'peach', 'C'],
      ['zorv-grok', 'Grok', 'ZORV API', 'grok-4.6', 5, 'lime', 'X'],
    ]);
    expect(INITIAL_CUSTOM_ROUTE).toEqual({ id: 'custom-provider', label: '自定义供应商', baseUrl: '', model: '', apiKey: '' });
  });
});
