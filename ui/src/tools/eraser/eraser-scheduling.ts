// When the eraser screen sends its strokes: 320 ms after an erase stroke is released under
// auto-apply (a new press or release restarts the wait), on the Erase button or Enter, and when
// auto-apply is switched on. One erase runs at a time; its answer takes from the pending list only
// the strokes it carried, and under auto-apply those painted meanwhile go at once. A plain class
// over injectable timers, so the rules can be tested without a screen.
import { Delay, Sequence, browserTimers, type Timers } from "../stage/session-loader";
import {
  type ApplyEnvironment, type ApplyRequest, type EraserStroke, type PaintState,
  applyDecision, applyRestAtOnce, clearPending, dropNewestPending, eraseFailed, eraseSucceeded, idlePaint, startErasing, strokeReleased,
} from "./eraser-logic";

export const AUTO_APPLY_DELAY_MS = 320;

export interface EraseCallbacks<Result> {
  call: (request: ApplyRequest) => Promise<Result>;
  /** Read when applying and again when the answer comes. */
  environment: () => ApplyEnvironment;
  /** The pending strokes or the running erase changed. */
  onPaint: (paint: PaintState) => void;
  /** An erase of the open session answered: the screen shows its preview and history. */
  onErased: (result: Result) => void;
  onDesktopOnly: () => void;
  /** The model is not installed: the screen asks for its download instead. */
  onModelsMissing: () => void;
  /** An erase of the open session failed. */
  onError: (message: string) => void;
  errorText: (error: unknown) => string;
}

export class EraseQueue<Result> {
  private paint: PaintState = idlePaint();
  private auto = true;
  private readonly answers = new Sequence();
  private readonly timer: Delay;

  constructor(
    private readonly callbacks: EraseCallbacks<Result>,
    timers: Timers = browserTimers,
    delayMs = AUTO_APPLY_DELAY_MS,
  ) {
    this.timer = new Delay(timers, delayMs);
  }

  get state(): PaintState {
    return this.paint;
  }

  get autoApply(): boolean {
    return this.auto;
  }

  /** A stroke starts: the wait for the previous one is off. */
  pressed(): void {
    this.timer.cancel();
  }

  released(stroke: EraserStroke): void {
    const next = strokeReleased(this.paint, stroke, this.auto);
    this.update(next.state);
    if (next.startTimer) this.timer.restart(() => this.apply());
  }

  /** The timer, the Erase button or Enter; also what switching auto-apply on does. */
  apply(): void {
    this.timer.cancel();
    const decision = applyDecision(this.paint, this.callbacks.environment());
    switch (decision.kind) {
      case "none":
        return;
      case "clear":
        this.update(clearPending(this.paint));
        return;
      case "desktopOnly":
        this.callbacks.onDesktopOnly();
        return;
      case "download":
        this.callbacks.onModelsMissing();
        return;
      case "send":
        this.send(decision.request);
    }
  }

  setAutoApply(on: boolean): void {
    if (on === this.auto) return;
    this.auto = on;
    if (on) this.apply();
    else this.timer.cancel();
  }

  /** Undo of a pending stroke: the newest goes, the back end is not asked. */
  dropNewest(): void {
    this.update(dropNewestPending(this.paint));
  }

  /** Escape, "Clear mask", Redo and Reset. */
  clear(): void {
    this.timer.cancel();
    this.update(clearPending(this.paint));
  }

  /** Another image or none: nothing pending, and an erase in flight no longer answers. */
  reset(): void {
    this.timer.cancel();
    this.answers.invalidate();
    this.update(idlePaint());
  }

  dispose(): void {
    this.timer.cancel();
    this.answers.invalidate();
  }

  private update(paint: PaintState): void {
    this.paint = paint;
    this.callbacks.onPaint(paint);
  }

  private send(request: ApplyRequest): void {
    const n = this.answers.next();
    this.update(startErasing(this.paint, this.paint.pending));
    // An answer for a session no longer open shows nothing; the strokes stay for the user.
    const current = () => this.answers.isLatest(n) && this.callbacks.environment().sessionId === request.sessionId;
    void this.callbacks.call(request).then(
      (result) => {
        if (!this.answers.isLatest(n)) return;
        if (!current()) {
          this.update(eraseFailed(this.paint));
          return;
        }
        const after = eraseSucceeded(this.paint);
        this.update(after);
        this.callbacks.onErased(result);
        if (applyRestAtOnce(after, this.auto)) this.apply();
      },
      (error: unknown) => {
        if (!this.answers.isLatest(n)) return;
        this.update(eraseFailed(this.paint));
        if (current()) this.callbacks.onError(this.callbacks.errorText(error));
      },
    );
  }
}
