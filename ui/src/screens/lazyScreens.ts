// The screens besides the home load when first opened: the first paint and the
// readiness answer need only the frame and the home of this platform.
import { lazy } from 'react';

export const SettingsScreen = lazy(() => import('./SettingsScreen').then((m) => ({ default: m.SettingsScreen })));
export const ThemesScreen = lazy(() => import('../skins/ThemesScreen').then((m) => ({ default: m.ThemesScreen })));
export const AboutScreen = lazy(() => import('../about/AboutScreen').then((m) => ({ default: m.AboutScreen })));
export const UninstallScreen = lazy(() => import('../uninstall/UninstallScreen').then((m) => ({ default: m.UninstallScreen })));
export const ConfigScreen = lazy(() => import('../config/ConfigScreen').then((m) => ({ default: m.ConfigScreen })));
