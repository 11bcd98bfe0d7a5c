import './standin-bridge.js';

export interface StandInCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export interface StandIn {
  calls: StandInCall[];
  names(cmd?: string): string[];
  callsOf(cmd: string): StandInCall[];
  clear(): void;
  reset(): void;
  answer(cmd: string, value: unknown): void;
  fail(cmd: string, error: unknown, times?: number): void;
  hold(cmd: string): void;
  release(cmd: string): void;
  pending(cmd: string): number;
  emit(event: string, payload?: unknown): void;
  setReadiness(generation: unknown, token: unknown): void;
}

export const standIn = (window as unknown as { __TVQ_STANDIN__: StandIn }).__TVQ_STANDIN__;
