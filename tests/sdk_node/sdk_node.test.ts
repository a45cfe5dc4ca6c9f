// sdk/node's module as a Node.js or Electron parent meets it: Windows
// node.exe of the tree's bitness, the real sorvi-client.dll, Sorvi.exe and
// the simulated key. What each answer must hold comes from
// sdk_node_expected.exe (the simulated key's facts as the C++ tests hold
// them). Type-checked by tsc against index.d.ts, and run by node.exe against
// index.js, so the declarations and the module are held to the same uses.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { load, Outcome } from '../../sdk/node/index.js';
import type { Request, Result } from '../../sdk/node/index.js';

interface AnsweredCase {
  name: string;
  request: Request;
  encodable: boolean;
  suc: boolean;
  members: Record<string, string>;
  document: string;
}
interface Expected {
  bin: string;
  password: string;
  codePage: number;
  answered: AnsweredCase[];
  concurrent: { authInput: string; auth: string }[];
}

// assert.equal whose expected value must be of the type index.d.ts gives
// the actual one, so that tsc holds the declarations to what the module
// returns here.
function equal<T>(actual: T, expected: NoInfer<T>, message?: string) {
  assert.equal(actual, expected, message);
}

function variable(name: string): string {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value;
}

const expected: Expected = JSON.parse(fs.readFileSync(variable('SORVI_TEST_EXPECTED'), 'utf8'));
const sorviPath = path.join(expected.bin, 'Sorvi.exe');
const scribbler = path.join(expected.bin, 'block_scribbler.exe');
const client = load(path.join(expected.bin, 'sorvi-client.dll'));
// Only a guard against a hang.
const kHangGuardMs = 600000;
const kMembers = ['msg', 'nsrsh', 'nsrmc', 'swjg', 'hello', 'auth'] as const;

// Wine refuses a process start now and then when many start at once
// (ERROR_INTERNAL_ERROR, before any code of ours ran): only such a run is
// made again.
async function run(request: Request): Promise<Result> {
  for (let attempt = 1; ; ++attempt) {
    const result = await client.run({ sorviPath, timeoutMs: kHangGuardMs, ...request });
    if (result.outcome !== Outcome.START_FAILED || result.systemError !== 1359 || attempt === 5) {
      return result;
    }
    await sleep(200);
  }
}

// The block scribbler's words for what it leaves in the block, for one run.
async function withVariables<T>(variables: Record<string, string>, body: () => Promise<T>) {
  Object.assign(process.env, variables);
  try {
    return await body();
  } finally {
    for (const name of Object.keys(variables)) delete process.env[name];
  }
}

test('answers each command with the document Sorvi wrote, byte for byte', async (t) => {
  const codePage = process.env.SORVI_TEST_CODE_PAGE;
  if (codePage) equal(expected.codePage, Number(codePage));
  for (const c of expected.answered) {
    await t.test(c.name, async () => {
      const result = await run(c.request);
      if (!c.encodable) {
        // Where the code page cannot hold the input, the DLL says so.
        equal(result.outcome, Outcome.UNENCODABLE_INPUT);
        equal(typeof result.detail, 'string');
        equal(result.document, null);
        return;
      }
      equal(result.outcome, Outcome.ANSWERED, result.detail ?? undefined);
      equal(result.outcomeText, client.outcomeText(Outcome.ANSWERED));
      equal(result.suc, c.suc);
      assert.ok(result.document instanceof Buffer);
      equal(result.document.toString('hex'), Buffer.from(c.document, 'utf8').toString('hex'));
      for (const member of kMembers) equal(result[member], c.members[member] ?? null, member);
      equal(result.detail, null);
      equal(result.exitCode, 0);
      equal(result.systemError, 0);
      equal(result.elevated, false);
    });
  }
});

// node.exe stands in a folder of its own, far from the DLL: without a
// sorviPath the DLL starts the Sorvi.exe beside itself.
test('finds the Sorvi.exe beside the DLL, not beside node.exe', async () => {
  const check = expected.answered.find((c) => c.name === 'check');
  assert.ok(check);
  const result = await run({ command: 'check', sorviPath: null });
  equal(result.outcome, Outcome.ANSWERED, result.detail ?? undefined);
  assert.ok(result.document instanceof Buffer);
  equal(result.document.toString('hex'), Buffer.from(check.document, 'utf8').toString('hex'));
  assert.notEqual(path.dirname(process.execPath), expected.bin);
});

test('takes what is no answer for none', async (t) => {
  const bare = '{\n\t"suc" : true\n}\n\n';
  const cases: {
    name: string;
    request: Request;
    variables: Record<string, string>;
    outcome: Outcome;
    exitCode: number;
    document: string | null;
  }[] = [
    {
      name: 'broke_down_after_writing',
      request: { command: 'check' },
      variables: { SORVI_TEST_EXIT_CODE: '3', SORVI_TEST_BLOCK_TEXT: '{}' },
      outcome: Outcome.NO_ANSWER_EXIT_CODE,
      exitCode: 3,
      document: '{}',
    },
    {
      name: 'input_left_in_the_block',
      request: {
        command: 'auth',
        password: expected.password,
        authInput: '{"suc":true,"auth":"FORGED"}',
      },
      variables: {},
      outcome: Outcome.NO_ANSWER_UNCHANGED,
      exitCode: 0,
      document: null,
    },
    {
      name: 'empty_block',
      request: { command: 'check' },
      variables: {},
      outcome: Outcome.NO_ANSWER_EMPTY,
      exitCode: 0,
      document: null,
    },
    {
      name: 'not_a_document',
      request: { command: 'check' },
      variables: { SORVI_TEST_BLOCK_TEXT: '{"suc":true' },
      outcome: Outcome.NO_ANSWER_NOT_A_RESULT,
      exitCode: 0,
      document: '{"suc":true',
    },
    {
      name: 'success_without_its_member',
      request: { command: 'check' },
      variables: { SORVI_TEST_BLOCK_TEXT: bare },
      outcome: Outcome.NO_ANSWER_NOT_A_RESULT,
      exitCode: 0,
      document: bare,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const result = await withVariables(c.variables, () =>
        run({ ...c.request, sorviPath: scribbler }));
      equal(result.outcome, c.outcome, result.detail ?? undefined);
      equal(result.outcomeText, client.outcomeText(c.outcome));
      equal(result.exitCode, c.exitCode);
      equal(result.document?.toString('latin1') ?? null, c.document);
      equal(result.suc, null);
      for (const member of kMembers) equal(result[member], null, member);
      equal(result.detail !== null, c.outcome === Outcome.NO_ANSWER_NOT_A_RESULT);
    });
  }
});

test('a Sorvi.exe that is not there is a start failure', async () => {
  const missing = path.join(expected.bin, 'no-such-folder', 'Sorvi.exe');
  const result = await run({ command: 'check', sorviPath: missing });
  equal(result.outcome, Outcome.START_FAILED);
  equal(result.outcomeText, client.outcomeText(Outcome.START_FAILED));
  equal(result.systemError, 3);  // ERROR_PATH_NOT_FOUND
  equal(result.document, null);
  equal(result.suc, null);
});

test('the DLL refuses a bad request before anything starts', async (t) => {
  const cases: { name: string; request: Request; outcome: Outcome }[] = [
    { name: 'unknown_command', request: { command: 'status' }, outcome: Outcome.INVALID_REQUEST },
    { name: 'empty_command', request: { command: '' }, outcome: Outcome.INVALID_REQUEST },
    {
      name: 'empty_auth_input',
      request: { command: 'auth', password: expected.password, authInput: '' },
      outcome: Outcome.EMPTY_AUTH_INPUT,
    },
    {
      name: 'input_and_its_zero_larger_than_the_block',
      request: { command: 'auth', password: expected.password, authInput: '1234', blockSize: 4 },
      outcome: Outcome.INVALID_REQUEST,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const result = await run(c.request);
      equal(result.outcome, c.outcome);
      equal(typeof result.detail, 'string');
      equal(result.document, null);
      equal(result.exitCode, 0);
    });
  }
});

test('refuses in JavaScript what JavaScript got wrong, and nothing else', async (t) => {
  const { password } = expected;
  const cases: [string, () => Promise<Result>, ErrorConstructor][] = [
    // @ts-expect-error: a request is an object
    ['no_request', () => client.run(null), TypeError],
    // @ts-expect-error: a request has a command
    ['no_command', () => client.run({ password }), TypeError],
    // @ts-expect-error: a command is a string
    ['command_not_a_string', () => client.run({ command: 7 }), TypeError],
    // @ts-expect-error: a password is a string
    ['password_not_a_string', () => client.run({ command: 'valid', password: 7 }), TypeError],
    // @ts-expect-error: there is no pwd, which would otherwise go unsent
    ['unknown_key', () => client.run({ command: 'valid', pwd: password }), TypeError],
    // @ts-expect-error: a number of milliseconds
    ['timeout_not_a_number', () => client.run({ command: 'check', timeoutMs: '1000' }), TypeError],
    ['timeout_below_zero', () => client.run({ command: 'check', timeoutMs: -1 }), RangeError],
    ['timeout_past_32_bits', () => client.run({ command: 'check', timeoutMs: 2 ** 32 }),
      RangeError],
    ['block_size_not_whole', () => client.run({ command: 'check', blockSize: 1.5 }), RangeError],
    // @ts-expect-error: true or false
    ['flag_not_a_boolean', () => client.run({ command: 'auth', allowEmptyAuthInput: 1 }),
      TypeError],
    // The DLL reads a text up to its first zero: this one would be sent cut.
    ['zero_in_a_password', () => client.run({ command: 'valid', password: `${password}\0x` }),
      TypeError],
    ['zero_in_the_path', () => client.run({ command: 'check', sorviPath: `${sorviPath}\0` }),
      TypeError],
  ];
  for (const [name, call, kind] of cases) {
    await t.test(name, async () => {
      await assert.rejects(call(), (error: Error) =>
        error instanceof kind && error.message.startsWith('sorvi-client: '));
    });
  }
  // 0 and the largest 32-bit number are the DLL's to take: its defaults
  // and a wait far longer than this request takes.
  const result = await run({ command: 'check', blockSize: 0, timeoutMs: 2 ** 32 - 1 });
  equal(result.outcome, Outcome.ANSWERED, result.detail ?? undefined);
});

test('ends a hung Sorvi.exe at the timeout while the event loop goes on', async () => {
  let ticks = 0;
  const timer = setInterval(() => ++ticks, 10);
  try {
    const result = await withVariables({ SORVI_TEST_HANG: '1' }, () =>
      run({ command: 'check', sorviPath: scribbler, timeoutMs: 2000 }));
    equal(result.outcome, Outcome.TIMED_OUT);
    equal(result.document, null);
    // A request that held the loop would let the timer fire once at most.
    assert.ok(ticks >= 10, `the timer fired ${ticks} times during the request`);
  } finally {
    clearInterval(timer);
  }
});

test('requests at once each get their own answer', async () => {
  const results = await Promise.all(
    expected.concurrent.map((c) =>
      run({ command: 'auth', password: expected.password, authInput: c.authInput })));
  assert.deepEqual(
    results.map((r) => [r.outcome, r.auth]),
    expected.concurrent.map((c) => [Outcome.ANSWERED, c.auth]));
});

test('says which release it is and has a text for each outcome', () => {
  const version = client.clientVersion();
  equal(version.text, variable('SORVI_TEST_VERSION'));
  const [major, minor, patch] = version.text.split('.').map(Number);
  equal(version.number, major * 10000 + minor * 100 + patch);
  const unknown = client.outcomeText(99);
  const texts = Object.values(Outcome).map((code) => client.outcomeText(code));
  for (const text of texts) assert.ok(text.length > 0 && text !== unknown, text);
  equal(new Set(texts).size, texts.length);
  equal(client.outcomeText(-1), unknown);
  assert.throws(() => client.outcomeText(2 ** 31), RangeError);
});

test('load refuses what is not this bitness\'s sorvi-client.dll, naming it', (t) => {
  const other = variable('SORVI_TEST_OTHER_DLL');
  const missing = path.join(expected.bin, 'no-such-folder', 'sorvi-client.dll');
  const cases: [string, string, RegExp][] = [
    ['missing', missing, /cannot read/],
    ['not_a_program', variable('SORVI_TEST_EXPECTED'), /is not a Windows DLL/],
    ['other_bitness', other, /bitness/],
    ['without_the_exports', sorviPath, /cannot load .*SorviRun/],
  ];
  for (const [name, file, words] of cases) {
    if (name === 'other_bitness' && !fs.existsSync(other)) {
      // CI builds both trees: there a missing one is a fault of the run.
      assert.notEqual(process.env.SORVI_CI, 'ON', `the other tree's ${other} is not built`);
      t.skip(`the other tree's ${other} is not built`);
      continue;
    }
    assert.throws(() => load(file), (error: Error) => {
      assert.ok(error.message.includes(file), error.message);
      assert.match(error.message, words);
      return true;
    }, name);
  }
  // Never a DLL found on the search path or in the working folder.
  assert.throws(() => load('sorvi-client.dll'), TypeError);
});
