// When the cut-out screen talks to the back end (the image load is the shared SessionLoader's): the
// fast mask after every edit, the hover preview a short pause after the pointer stops, the refined
// preview a longer pause after the last change, and the stage's view report once the view has
// settled. Plain classes over injectable timers, so the rules
// (delays, outdated answers dropped, silent supersedes, the full preview before the detail) can be
// tested without a screen.
import { Delay, Sequence, browserTimers, type Timers } from "../stage/session-loader";
import type { DocState, HoverRequest, PixelRect, PredictRequest, RefineRequest } from "./cutout-logic";
import { detailRefineRequest, fullRefineRequest } from "./cutout-logic";

export const HOVER_DELAY_MS = 75;
export const REFINE_DELAY_MS = 220;
export const VIEW_REPORT_DELAY_MS = 90;

/** A newer refine makes the back end fail older ones with this word: not worth a log line. */
export const isSuperseded = (message: string) => message.includes("superseded");

interface ErrorSink {
  /** A failure of the latest request that is not a supersede; the screen logs or shows it. */
  onError: (message: string) => void;
  errorText: (error: unknown) => string;
}

function reportError(sink: ErrorSink, error: unknown): void {
  const message = sink.errorText(error);
  if (!isSuperseded(message)) sink.onError(message);
}

// ---- fast mask ----

export interface MaskCallbacks<Result> extends ErrorSink {
  call: (request: PredictRequest) => Promise<Result>;
  onMask: (result: Result, request: PredictRequest) => void;
}

/** The fast mask, asked at once on every change; only the latest answer counts. */
export class MaskRequests<Result> {
  private readonly sequence = new Sequence();

  constructor(private readonly callbacks: MaskCallbacks<Result>) {}

  send(request: PredictRequest): void {
    const n = this.sequence.next();
    void this.callbacks.call(request).then(
      (result) => {
        if (this.sequence.isLatest(n)) this.callbacks.onMask(result, request);
      },
      (error: unknown) => {
        if (this.sequence.isLatest(n)) reportError(this.callbacks, error);
      },
    );
  }

  /** A new image: answers for the old one are dropped. */
  reset(): void {
    this.sequence.invalidate();
  }
}

// ---- hover ----

export interface HoverCallbacks<Result> extends ErrorSink {
  call: (request: HoverRequest) => Promise<Result>;
  /** The hover mask to tint, or null to clear it. */
  onHover: (result: Result | null) => void;
}

/** The hover preview: only in Smart before the first point or box, 75 ms after the pointer stops. */
export class HoverScheduler<Result> {
  private readonly sequence = new Sequence();
  private readonly delay: Delay;
  private allowed = false;

  constructor(
    private readonly callbacks: HoverCallbacks<Result>,
    timers: Timers = browserTimers,
    delayMs = HOVER_DELAY_MS,
  ) {
    this.delay = new Delay(timers, delayMs);
  }

  /** Told on every change of tool or region; once false, answers still in flight are dropped. */
  setAllowed(allowed: boolean): void {
    if (allowed === this.allowed) return;
    this.allowed = allowed;
    if (!allowed) this.clear();
  }

  /** The pointer moved; null when it is beside the image or there is no session. */
  moved(request: HoverRequest | null): void {
    if (!this.allowed) return;
    if (request === null) {
      this.clear();
      return;
    }
    this.delay.restart(() => this.send(request));
  }

  /** The pointer left the pane. */
  left(): void {
    this.clear();
  }

  dispose(): void {
    this.delay.cancel();
    this.sequence.invalidate();
  }

  private clear(): void {
    this.delay.cancel();
    this.sequence.invalidate();
    this.callbacks.onHover(null);
  }

  private send(request: HoverRequest): void {
    const n = this.sequence.next();
    const current = () => this.allowed && this.sequence.isLatest(n);
    void this.callbacks.call(request).then(
      (result) => {
        if (current()) this.callbacks.onHover(result);
      },
      (error: unknown) => {
        if (current()) reportError(this.callbacks, error);
      },
    );
  }
}

// ---- refined preview ----

/** What the refined preview should show, as of the last change. */
export interface RefineWanted {
  sessionId: string;
  doc: DocState;
  renderScale: number | null;
  /** The detail's rectangle when one is wanted (see `detailRect`), else null. */
  detailRect: PixelRect | null;
}

export interface RefineCallbacks<Result> extends ErrorSink {
  call: (request: RefineRequest) => Promise<Result>;
  /** The full preview of `wanted.doc` (the screen keeps that doc to know when it is current). */
  onFull: (result: Result, wanted: RefineWanted) => void;
  /** The detail to lay over the result pane, or null to clear it. */
  onDetail: (result: Result | null, wanted: RefineWanted) => void;
}

/**
 * The refined preview, 220 ms after the last change of document, session or view. The back end
 * fails every refine older than the newest one, so the detail of a pause is sent only once its
 * full preview has answered; a newer pause drops both.
 */
export class RefineScheduler<Result> {
  private readonly sequence = new Sequence();
  private readonly delay: Delay;
  /** The full preview last answered: another one is needed only when these differ. */
  private lastFull: { sessionId: string; doc: DocState; renderScale: number | null } | null = null;

  constructor(
    private readonly callbacks: RefineCallbacks<Result>,
    timers: Timers = browserTimers,
    delayMs = REFINE_DELAY_MS,
  ) {
    this.delay = new Delay(timers, delayMs);
  }

  /** Something changed; null when there is nothing to refine (no session yet). */
  changed(wanted: RefineWanted | null): void {
    if (wanted === null) {
      this.delay.cancel();
      this.sequence.invalidate();
      return;
    }
    this.delay.restart(() => void this.run(wanted));
  }

  /** A new image: nothing of the old one is current or pending. */
  reset(): void {
    this.delay.cancel();
    this.sequence.invalidate();
    this.lastFull = null;
  }

  dispose(): void {
    this.reset();
  }

  private needsFull(wanted: RefineWanted): boolean {
    const last = this.lastFull;
    return !last || last.sessionId !== wanted.sessionId || last.doc !== wanted.doc || last.renderScale !== wanted.renderScale;
  }

  private async run(wanted: RefineWanted): Promise<void> {
    const n = this.sequence.next();
    const { sessionId, doc } = wanted;
    if (this.needsFull(wanted)) {
      const full = await this.attempt(n, fullRefineRequest(sessionId, doc, wanted.renderScale));
      if (!full) return;
      this.lastFull = { sessionId, doc, renderScale: wanted.renderScale };
      this.callbacks.onFull(full.result, wanted);
    }
    if (!wanted.detailRect) {
      this.callbacks.onDetail(null, wanted);
      return;
    }
    const detail = await this.attempt(n, detailRefineRequest(sessionId, doc, wanted.detailRect));
    if (detail) this.callbacks.onDetail(detail.result, wanted);
  }

  /** The answer when it is still the latest request's; failures are reported and end the pause. */
  private async attempt(n: number, request: RefineRequest): Promise<{ result: Result } | null> {
    try {
      const result = await this.callbacks.call(request);
      return this.sequence.isLatest(n) ? { result } : null;
    } catch (error) {
      if (this.sequence.isLatest(n)) reportError(this.callbacks, error);
      return null;
    }
  }
}

// ---- view report ----

/** The stage reports its view once it has not changed for 90 ms (a glide or a pan ends). */
export class ViewReporter<View> {
  private readonly delay: Delay;

  constructor(
    private readonly onReport: (view: View) => void,
    timers: Timers = browserTimers,
    delayMs = VIEW_REPORT_DELAY_MS,
  ) {
    this.delay = new Delay(timers, delayMs);
  }

  changed(view: View): void {
    this.delay.restart(() => this.onReport(view));
  }

  dispose(): void {
    this.delay.cancel();
  }
}
