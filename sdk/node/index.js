'use strict';
// sorvi-client.dll for Node.js and Electron, over koffi. Each request runs
// on one of libuv's worker threads, so the event loop (an Electron main
// process, a server) goes on while Sorvi.exe works, up to the timeout.

const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');

// enum SorviOutcome of sorvi_client.h.
const Outcome = Object.freeze({
  ANSWERED: 0,
  NO_ANSWER_EXIT_CODE: 1,
  NO_ANSWER_UNCHANGED: 2,
  NO_ANSWER_EMPTY: 3,
  NO_ANSWER_NOT_A_RESULT: 4,
  START_FAILED: 5,
  TIMED_OUT: 6,
  BLOCK_FAILED: 7,
  INVALID_REQUEST: 8,
  UNENCODABLE_INPUT: 9,
  EMPTY_AUTH_INPUT: 10,
  OUT_OF_MEMORY: 11,
  INTERNAL_ERROR: 12,
});
const FLAG_ALLOW_EMPTY_AUTH_INPUT = 0x1;

// Anonymous, so that two copies of this module in one process do not clash
// over koffi's type names. 'str16' hands a JavaScript string over as UTF-16
// with its zero, and reads one back up to its zero.
const SorviRequest = koffi.struct({
  size: 'uint32_t',
  flags: 'uint32_t',
  command: 'str16',
  password: 'str16',
  authInput: 'str16',
  sorviPath: 'str16',
  blockSize: 'uint32_t',
  timeoutMs: 'uint32_t',
});
const SorviResult = koffi.struct({
  size: 'uint32_t',
  outcome: 'int32_t',
  exitCode: 'uint32_t',
  systemError: 'uint32_t',
  elevated: 'uint32_t',
  suc: 'int32_t',
  document: 'void *',
  documentLength: 'uint32_t',
  msg: 'str16',
  nsrsh: 'str16',
  nsrmc: 'str16',
  swjg: 'str16',
  hello: 'str16',
  auth: 'str16',
  detail: 'str16',
  storage: 'void *',
});

// The PE machine of each Node.js that sorvi-client.dll is built for.
const kMachines = { x64: 0x8664, ia32: 0x14c };
const kMachineNames = { 0x8664: 'a 64-bit (x64)', 0x14c: 'a 32-bit (x86)' };

function machineOf(file) {
  const head = Buffer.alloc(1024);
  const fd = fs.openSync(file, 'r');
  let length;
  try {
    length = fs.readSync(fd, head, 0, head.length, 0);
  } finally {
    fs.closeSync(fd);
  }
  if (length < 64 || head.readUInt16LE(0) !== 0x5a4d) return null;
  const pe = head.readUInt32LE(0x3c);
  if (pe + 6 > length || head.readUInt32LE(pe) !== 0x4550) return null;
  return head.readUInt16LE(pe + 4);
}

// Opened by its full path, or refused with an error that names it: never a
// DLL found on the search path or in the working folder, never one of the
// other bitness (which would fail with the system's vaguer words).
function openDll(dllPath) {
  if (typeof dllPath !== 'string' || !path.isAbsolute(dllPath)) {
    throw new TypeError(
      `sorvi-client: the DLL's full path is wanted, not ${JSON.stringify(dllPath)}`);
  }
  let machine;
  try {
    machine = machineOf(dllPath);
  } catch (error) {
    throw new Error(`sorvi-client: cannot read ${dllPath}: ${error.message}`, { cause: error });
  }
  if (machine === null) throw new Error(`sorvi-client: ${dllPath} is not a Windows DLL`);
  if (machine !== kMachines[process.arch]) {
    const name = (m) => kMachineNames[m] ?? `another machine's (0x${m.toString(16)})`;
    throw new Error(
      `sorvi-client: ${dllPath} is ${name(machine)} DLL and this Node.js is ` +
        `${kMachineNames[kMachines[process.arch]] ?? process.arch}: ` +
        'load the sorvi-client.dll of its bitness');
  }
  let lib = null;
  try {
    lib = koffi.load(dllPath);
    const bind = (name, result, parameters) => lib.func('__stdcall', name, result, parameters);
    return {
      run: bind('SorviRun', 'int32_t', [koffi.pointer(SorviRequest), 'void *']),
      freeResult: bind('SorviFreeResult', 'void', ['void *']),
      outcomeText: bind('SorviOutcomeText', 'str16', ['int32_t']),
      clientVersion: bind('SorviClientVersion', 'uint32_t', [koffi.out(koffi.pointer('str16'))]),
    };
  } catch (error) {
    lib?.unload();
    throw new Error(`sorvi-client: cannot load ${dllPath}: ${error.message}`, { cause: error });
  }
}

// What JavaScript can get wrong and C cannot: the rest is the DLL's to check.
const kRequestKeys = new Set([
  'command', 'password', 'authInput', 'sorviPath', 'blockSize', 'timeoutMs', 'allowEmptyAuthInput',
]);

function text(request, name) {
  const value = request[name];
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string') throw new TypeError(`sorvi-client: ${name} must be a string`);
  // The DLL reads a text up to its zero, so a text holding one would be sent cut.
  if (value.includes('\0')) {
    throw new TypeError(`sorvi-client: ${name} holds a zero character, which cannot be sent`);
  }
  return value;
}

function uint32(request, name) {
  const value = request[name] ?? 0;
  if (typeof value !== 'number') throw new TypeError(`sorvi-client: ${name} must be a number`);
  if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) {
    throw new RangeError(`sorvi-client: ${name} must be a whole number from 0 to 4294967295`);
  }
  return value;
}

function nativeRequest(request) {
  if (typeof request !== 'object' || request === null) {
    throw new TypeError('sorvi-client: a request is an object such as { command: "check" }');
  }
  for (const key of Object.keys(request)) {
    if (!kRequestKeys.has(key)) throw new TypeError(`sorvi-client: a request has no ${key}`);
  }
  if (typeof request.command !== 'string') {
    throw new TypeError('sorvi-client: command must be a string');
  }
  const allow = request.allowEmptyAuthInput ?? false;
  if (typeof allow !== 'boolean') {
    throw new TypeError('sorvi-client: allowEmptyAuthInput must be true or false');
  }
  return {
    size: koffi.sizeof(SorviRequest),
    flags: allow ? FLAG_ALLOW_EMPTY_AUTH_INPUT : 0,
    command: text(request, 'command'),
    password: text(request, 'password'),
    authInput: text(request, 'authInput'),
    sorviPath: text(request, 'sorviPath'),
    blockSize: uint32(request, 'blockSize'),
    timeoutMs: uint32(request, 'timeoutMs'),
  };
}

// A copy, since the DLL's memory is freed before the caller sees it.
function copyBytes(pointer, length) {
  const bytes = koffi.decode(pointer, 'uint8_t', length);
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
}

function resultOf(native, dll) {
  return {
    outcome: native.outcome,
    outcomeText: dll.outcomeText(native.outcome),
    suc: native.outcome === Outcome.ANSWERED ? native.suc === 1 : null,
    msg: native.msg,
    nsrsh: native.nsrsh,
    nsrmc: native.nsrmc,
    swjg: native.swjg,
    hello: native.hello,
    auth: native.auth,
    detail: native.detail,
    document: native.document === null ? null : copyBytes(native.document, native.documentLength),
    exitCode: native.exitCode,
    systemError: native.systemError,
    elevated: native.elevated === 1,
  };
}

function load(dllPath = defaultDllPath()) {
  const dll = openDll(dllPath);
  const resultSize = koffi.sizeof(SorviResult);

  function run(request) {
    return new Promise((resolve, reject) => {
      const native = nativeRequest(request);
      const result = Buffer.alloc(resultSize);
      result.writeUInt32LE(resultSize, 0);
      dll.run.async(native, result, (error) => {
        try {
          if (error) throw error;
          resolve(resultOf(koffi.decode(result, SorviResult), dll));
        } catch (failure) {
          reject(failure);
        } finally {
          dll.freeResult(result);
        }
      });
    });
  }

  function clientVersion() {
    const text = [null];
    const number = dll.clientVersion(text);
    return { number, text: text[0] };
  }

  function outcomeText(outcome) {
    if (!Number.isInteger(outcome) || outcome < -0x80000000 || outcome > 0x7fffffff) {
      throw new RangeError('sorvi-client: an outcome is a whole number of 32 bits');
    }
    return dll.outcomeText(outcome);
  }

  return Object.freeze({ dllPath, run, clientVersion, outcomeText });
}

// sorvi-client.dll beside the application's main script.
function defaultDllPath() {
  const main = require.main?.filename ?? process.argv[1];
  if (!main) throw new TypeError("sorvi-client: no main script: give the DLL's full path");
  return path.join(path.dirname(path.resolve(main)), 'sorvi-client.dll');
}

module.exports = { Outcome, load };
