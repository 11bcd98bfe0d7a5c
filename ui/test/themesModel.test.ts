import { describe, it, expect } from 'vitest';
import { applyGroupChange, droppedPackages, pagerSlots, readThemeStatus, skinState } from '../src/skins/themesModel';

describe('pager', () => {
  it.each([
    ['30 pages, page 15 current', 14, 30, [0, 'gap', 13, 14, 15, 'gap', 29]],
    ['first of 5', 0, 5, [0, 1, 'gap', 4]],
    ['third of 5: neighbours touch both ends', 2, 5, [0, 1, 2, 3, 4]],
    ['last of 3', 2, 3, [0, 1, 2]],
    ['one page', 0, 1, [0]],
  ])('%s', (_name, current, pages, slots) => {
    expect(pagerSlots(current, pages)).toEqual(slots);
  });
});

describe('skin state', () => {
  it.each([
    ['nothing held', null, { active: null, triedOn: null, injected: false, paused: false }],
    ['active and injected', { activeTheme: 'a', daemon: { themeId: 'a' } }, { active: 'a', triedOn: null, injected: true, paused: false }],
    ['active and paused', { activeTheme: 'a', daemon: null }, { active: 'a', triedOn: null, injected: false, paused: true }],
    ['another tried on', { activeTheme: 'a', daemon: { themeId: 'b' } }, { active: 'a', triedOn: 'b', injected: false, paused: false }],
    ['tried on with none active', { activeTheme: null, daemon: { themeId: 'b' } }, { active: null, triedOn: 'b', injected: false, paused: false }],
  ])('%s', (_name, answer, state) => {
    expect(skinState(answer === null ? null : readThemeStatus(answer))).toEqual(state);
  });

  it('a status of the wrong shape reads as unsupported with nothing running', () => {
    expect(readThemeStatus(['x'])).toEqual({
      supported: false,
      activeTheme: null,
      daemon: null,
      cdpReady: false,
      nativeBackupPresent: false,
      storeDir: null,
      recoveryRequired: false,
    });
  });
});

describe('group changes', () => {
  const groups = [
    { id: 'g1', name: 'One', skinIds: ['a', 'b'] },
    { id: 'g2', name: 'Two', skinIds: [] },
  ];
  it.each([
    ['create appends', { kind: 'create', id: 'n', name: ' New ' }, [...groups, { id: 'n', name: 'New', skinIds: [] }]],
    ['create with a blank name does nothing', { kind: 'create', id: 'n', name: ' \t' }, null],
    ['rename changes only the name', { kind: 'rename', id: 'g2', name: 'Zwei' }, [groups[0], { id: 'g2', name: 'Zwei', skinIds: [] }]],
    ['rename to blank does nothing', { kind: 'rename', id: 'g2', name: '' }, null],
    ['delete drops the group', { kind: 'delete', id: 'g1' }, [groups[1]]],
    ['add keeps order and drops repeats', { kind: 'add', id: 'g1', skinIds: ['c', 'a', 'c'] }, [{ ...groups[0], skinIds: ['a', 'b', 'c'] }, groups[1]]],
    ['remove', { kind: 'remove', id: 'g1', skinIds: ['a', 'z'] }, [{ ...groups[0], skinIds: ['b'] }, groups[1]]],
  ] as const)('%s', (_name, change, expected) => {
    expect(applyGroupChange(groups, change)).toEqual(expected);
  });
});

describe('dropped files', () => {
  it.each([
    ['packages in any case, in order', { paths: ['/x/A.CodexSkin', '/x/b.zip', '/x/c.codexskin'] }, ['/x/A.CodexSkin', '/x/c.codexskin']],
    ['a name that only contains the suffix', { paths: ['/x/a.codexskin.zip'] }, []],
    ['no paths list', { files: ['/x/a.codexskin'] }, []],
    ['non-text paths', { paths: [1, null, '/x/a.codexskin'] }, ['/x/a.codexskin']],
    ['no payload', null, []],
  ])('%s', (_name, payload, paths) => {
    expect(droppedPackages(payload)).toEqual(paths);
  });
});
