// The progress panel of a home view, fed by its download tracker: pause and
// cancel go to the running download, cancel while paused discards it.
import type { UiFailure } from '../failures';
import type { BusyKind } from '../home/homeTypes';
import { OperationProgressPanel } from './OperationProgressPanel';
import type { PausedOperation } from './pausedOperation';
import type { ProgressTracker } from './useDownloadProgress';

export interface TrackedProgressPanelProps {
  sceneKey: string;
  tracker: ProgressTracker;
  paused: PausedOperation | null;
  busyKind: BusyKind | null;
  discarding: boolean;
  failure: UiFailure | null;
  onResume: () => void;
  onDiscard: () => void;
}

export function TrackedProgressPanel({ sceneKey, tracker, paused, busyKind, discarding, failure, onResume, onDiscard }: TrackedProgressPanelProps) {
  return (
    <OperationProgressPanel
      sceneKey={sceneKey}
      paused={paused}
      progress={tracker.progress}
      animatedPercent={tracker.percent}
      animatedBytes={tracker.bytes}
      animatedSpeed={tracker.speed}
      installing={paused ? paused.kind === 'install' : busyKind === 'install'}
      stopState={tracker.stopState}
      busy={tracker.stopBusy || discarding}
      failure={failure}
      onResume={onResume}
      onPause={() => void tracker.requestStop('pause')}
      onCancel={() => (paused ? onDiscard() : void tracker.requestStop('cancel'))}
    />
  );
}
