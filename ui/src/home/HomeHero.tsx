// The hero of the home screens: ring, headline and the line below, per state.
import type { ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { MessageKey } from '../i18n/types';
import type { UiFailure } from '../failures';
import { HomeErrorView } from '../ui/HomeErrorView';
import { StatusRing, type RingVariant } from '../ui/StatusRing';
import { Icon, type IconName } from '../ui/icons';
import type { HomeState } from './homeTypes';

interface Look {
  icon: IconName;
  variant: RingVariant;
  spin?: boolean;
  glow?: boolean;
  title: MessageKey;
  shimmer?: boolean;
}

const LOOKS: Record<Exclude<HomeState, 'error'>, Look> = {
  loading: { icon: 'loader', variant: 'accent', spin: true, glow: true, title: 'home.checking', shimmer: true },
  none: { icon: 'download', variant: 'muted', title: 'home.none.title' },
  idle: { icon: 'shield', variant: 'muted', title: 'home.idle.title' },
  update: { icon: 'arrowUp', variant: 'accent', glow: true, title: 'home.update.title' },
  external: { icon: 'shield', variant: 'amber', title: 'home.external.title' },
  uptodate: { icon: 'check', variant: 'success', title: 'home.uptodate.title' },
};

function Provenance({ managed }: { managed: boolean }) {
  const { t } = useI18n();
  return (
    <p className={`hero-sub hero-prov${managed ? ' is-managed' : ''}`} data-hero="sub">
      <span className="hero-dot" aria-hidden="true" />
      {t(managed ? 'prov.managed' : 'prov.external')}
    </p>
  );
}

function Official({ children, hidden = false }: { children?: ReactNode; hidden?: boolean }) {
  const { t } = useI18n();
  return (
    <p className={`hero-sub hero-official${hidden ? ' is-placeholder' : ''}`} data-hero="sub" aria-hidden={hidden || undefined}>
      <Icon name="shield" />
      {t('home.official')}
      {children}
    </p>
  );
}

export interface HomeHeroProps {
  state: HomeState;
  checking: boolean;
  managed: boolean;
  planFailure: UiFailure | null;
  /** The bundles found when more than one is and none is managed (macOS). */
  ambiguousPaths?: string[] | null;
}

export function HomeHero({ state, checking, managed, planFailure, ambiguousPaths }: HomeHeroProps) {
  const { t } = useI18n();
  if (!checking && state === 'error') {
    return (
      <div className="hero">
        <HomeErrorView failure={planFailure} />
      </div>
    );
  }
  const look = checking ? LOOKS.loading : LOOKS[state as Exclude<HomeState, 'error'>];
  let below: ReactNode = null;
  if (checking) below = <Official hidden />;
  else if (state === 'none') below = <p className="hero-sub" data-hero="sub">{t('home.none.sub')}</p>;
  else if (state === 'idle') below = <Provenance managed={managed} />;
  else if (state === 'external') {
    below = (
      <>
        <Provenance managed={false} />
        <p className="hero-sub hero-desc" data-hero="sub">
          {t('home.external.desc')}
        </p>
        {ambiguousPaths && ambiguousPaths.length > 1 && (
          <p className="hero-sub hero-paths mono" data-hero="sub" dir="ltr">
            {ambiguousPaths.join(' · ')}
          </p>
        )}
      </>
    );
  } else if (state === 'uptodate') {
    below = (
      <Official>
        {' · '}
        {t('home.checkedJustNow')}
      </Official>
    );
  }
  return (
    <div className={`hero hero--${checking ? 'checking' : state}`}>
      <span data-hero="ring">
        <StatusRing icon={<Icon name={look.icon} />} variant={look.variant} spin={look.spin} glow={look.glow} />
      </span>
      <h1 className={`hero-title${look.shimmer ? ' is-shimmering' : ''}`} data-hero="headline">
        {t(look.title)}
      </h1>
      {below}
    </div>
  );
}
