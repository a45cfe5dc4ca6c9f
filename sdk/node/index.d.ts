// sorvi-client.dll for Node.js and Electron.
/// <reference types="node" />

/** What became of a request: enum SorviOutcome of sorvi_client.h. */
export declare const Outcome: {
  /** Sorvi answered: suc, the members and document are set. */
  readonly ANSWERED: 0;
  /** Sorvi.exe ended with a code other than 0 (exitCode). */
  readonly NO_ANSWER_EXIT_CODE: 1;
  /** It ended, but the block still holds the auth input. */
  readonly NO_ANSWER_UNCHANGED: 2;
  /** It ended, but the block holds nothing. */
  readonly NO_ANSWER_EMPTY: 3;
  /** The block holds no result document of the command (detail; document holds the bytes). */
  readonly NO_ANSWER_NOT_A_RESULT: 4;
  /** Sorvi.exe could not be started (systemError). */
  readonly START_FAILED: 5;
  /** No end within the timeout; the process was ended. */
  readonly TIMED_OUT: 6;
  /** The block could not be created (systemError). */
  readonly BLOCK_FAILED: 7;
  /** An unknown command word, an input too large for the block (detail). */
  readonly INVALID_REQUEST: 8;
  /** The auth input's code page cannot hold it (detail). */
  readonly UNENCODABLE_INPUT: 9;
  /** auth with an empty input, without allowEmptyAuthInput. */
  readonly EMPTY_AUTH_INPUT: 10;
  readonly OUT_OF_MEMORY: 11;
  /** A fault of the DLL itself (detail). */
  readonly INTERNAL_ERROR: 12;
};
export type Outcome = (typeof Outcome)[keyof typeof Outcome];

export interface Request {
  /** "check", "valid", "hello" or "auth"; the DLL refuses any other. */
  command: string;
  /** pwd=; null, undefined or "" for none. */
  password?: string | null;
  /** The data auth signs; read for auth only. */
  authInput?: string | null;
  /** Sorvi.exe's path, full or relative to the DLL's folder; without it the
   * Sorvi.exe beside sorvi-client.dll, never one beside node.exe. */
  sorviPath?: string | null;
  /** Bytes, the auth input and its zero among them; 0 or absent: 65536. */
  blockSize?: number;
  /** 0 or absent: 30000. */
  timeoutMs?: number;
  /** Send an empty auth input, which Sorvi signs as any other. */
  allowEmptyAuthInput?: boolean;
}

export interface Result {
  outcome: Outcome;
  /** The DLL's English text for the outcome. */
  outcomeText: string;
  /** The document's "suc" when answered, else null. */
  suc: boolean | null;
  msg: string | null;
  nsrsh: string | null;
  nsrmc: string | null;
  swjg: string | null;
  hello: string | null;
  auth: string | null;
  /** What went wrong, in English; null when nothing did. */
  detail: string | null;
  /** The document's bytes as Sorvi wrote them (UTF-8, its final LF included). */
  document: Buffer | null;
  /** Sorvi.exe's, when it ended. */
  exitCode: number;
  /** The system's error code for START_FAILED and BLOCK_FAILED. */
  systemError: number;
  /** Started through the elevation prompt. */
  elevated: boolean;
}

export interface ClientVersion {
  /** major * 10000 + minor * 100 + patch. */
  number: number;
  /** "major.minor.patch". */
  text: string;
}

export interface Client {
  readonly dllPath: string;
  /**
   * One request, on a worker thread. Resolves with every outcome; rejects a
   * request JavaScript got wrong (TypeError, RangeError), and one made while
   * koffi's 256 asynchronous calls are taken (koffi's Error).
   */
  run(request: Request): Promise<Result>;
  clientVersion(): ClientVersion;
  /** The DLL's text for an outcome code; an unknown code has one too. */
  outcomeText(outcome: number): string;
}

/**
 * Loads sorvi-client.dll by its full path (default: beside the main script).
 * Throws an Error naming the path when it is missing, not a DLL, of the
 * other bitness or not sorvi-client.dll.
 */
export declare function load(dllPath?: string): Client;
