// What the screens that open one photo into a back-end session share about timing: injectable
// timers, request sequence numbers, a restartable delay, and the loader of the open session (a
// late answer for an image no longer wanted closes its own session).

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

export const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Requests carry a number; only the latest may change the screen. */
export class Sequence {
  private current = 0;
  next(): number {
    this.current += 1;
    return this.current;
  }
  isLatest(n: number): boolean {
    return n === this.current;
  }
  /** Makes every request in flight outdated. */
  invalidate(): void {
    this.current += 1;
  }
}

/** One pending run after a fixed delay; restarting it drops the earlier one. */
export class Delay {
  private handle: unknown = null;
  constructor(
    private readonly timers: Timers,
    private readonly ms: number,
  ) {}
  restart(run: () => void): void {
    this.cancel();
    this.handle = this.timers.set(() => {
      this.handle = null;
      run();
    }, this.ms);
  }
  cancel(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
  }
}

export interface LoadCallbacks<Result> {
  call: (path: string) => Promise<Result>;
  sessionIdOf: (result: Result) => string | null;
  /** Closes a session in the back end; failures are the binding's to log. */
  closeSession: (sessionId: string | null) => void;
  onLoaded: (path: string, result: Result) => void;
  /** A failure of the latest load. */
  onError: (message: string) => void;
  errorText: (error: unknown) => string;
}

/** The open session of the screen, one load at a time counting. */
export class SessionLoader<Result> {
  private readonly loads = new Sequence();
  private session: string | null = null;

  constructor(private readonly callbacks: LoadCallbacks<Result>) {}

  get sessionId(): string | null {
    return this.session;
  }

  /** Closes the current session and opens `path`; a load still running becomes outdated. */
  load(path: string): void {
    this.close();
    const n = this.loads.next();
    void this.callbacks.call(path).then(
      (result) => {
        const id = this.callbacks.sessionIdOf(result);
        if (!this.loads.isLatest(n)) {
          // Another image was chosen meanwhile: this session has no screen to serve.
          this.callbacks.closeSession(id);
          return;
        }
        this.session = id;
        this.callbacks.onLoaded(path, result);
      },
      (error: unknown) => {
        if (this.loads.isLatest(n)) this.callbacks.onError(this.callbacks.errorText(error));
      },
    );
  }

  /** The image is closed or the screen left: the session goes, a load in flight closes its own. */
  close(): void {
    this.loads.invalidate();
    if (this.session !== null) this.callbacks.closeSession(this.session);
    this.session = null;
  }
}
