// "Zolmo MCP" as an MCP client application uses it: the official TypeScript SDK client
// starts zolmo-compile-tools as a child process and talks to it over standard input and
// output.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';
import { SMALL_MODEL, textOf } from './harness.mjs';
import { logFor } from './children.mjs';

const SERVER = process.env.ZOLMO_COMPILE_TOOLS;
const SOURCE = process.env.ZOLMO_SOURCE_DIR;
const PYTHON = process.env.ZOLMO_PYTHON;
// Solves start a Python child; this only stops a real hang.
const CALL = { timeout: 300_000 };

const examplePath = (name) => join(SOURCE, 'examples', name);
const example = (name) => readFileSync(examplePath(name), 'utf8');
const DIET_OBJECTIVE = 68.2;

let client;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'zolmo-mcp-'));
  client = new Client({ name: 'zolmo-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: SERVER, args: [], cwd: work, stderr: logFor('zolmo-compile-tools') }));
});

after(async () => {
  await client.close();
  rmSync(work, { recursive: true, force: true });
});

const call = (name, args = {}) => client.callTool({ name, arguments: args }, undefined, CALL);

function assertToolError(result, fragment, what) {
  assert.equal(result.isError, true, `${what}: ${textOf(result)}`);
  assert.ok(textOf(result).includes(fragment), `${what}: ${JSON.stringify(textOf(result))} lacks ${fragment}`);
}

const modelParams = (model, data) => ({
  type: 'object',
  properties: {
    [model]: { type: 'string' },
    [data]: { anyOf: [{ type: 'string' }, { type: 'null' }], default: null },
    solver: { type: 'string', default: 'highs' },
  },
  required: [model],
});

test('the server introduces itself and offers tools', () => {
  assert.equal(client.getServerVersion().name, 'Zolmo MCP');
  assert.ok(client.getServerCapabilities().tools);
});

test('tools are listed in registration order with their descriptions and schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['read_zolmo_grammar_tool', 'solve_files_tool', 'export_py_files_tool', 'solve_strings_tool', 'export_py_strings_tool'],
  );
  const [grammar, solveFiles, exportFiles, solveStrings, exportStrings] = tools;
  assert.equal(grammar.description, 'MCP tool returning the Zolmo grammar as a string.');
  assert.deepEqual(grammar.inputSchema, { type: 'object', properties: {} });
  assert.deepEqual(solveFiles.inputSchema, modelParams('model_path', 'data_path'));
  assert.deepEqual(exportFiles.inputSchema, modelParams('model_path', 'data_path'));
  assert.deepEqual(solveStrings.inputSchema, modelParams('model_text', 'data_text'));
  assert.deepEqual(exportStrings.inputSchema, modelParams('model_text', 'data_text'));
  assert.equal(
    solveFiles.description,
    [
      'Solve an optimization model from `.mod` and optional `.dat` files.',
      '',
      '    Args:',
      '        model_path: Path to the OPL model file.',
      '        data_path: Optional path to the OPL data file.',
      '        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS',
      '            or Gurobi depending on configuration.',
      '',
      '    Returns:',
      '        A dictionary containing solver outputs (status, objective value, variable',
      '        assignments, and any solver metadata) as produced by :func:`solve`.',
      '    ',
    ].join('\n'),
  );
  assert.ok(exportFiles.description.startsWith('Compile an OPL model (and optional data) to Python source.\n\n'));
  assert.ok(solveStrings.description.startsWith('Solve an OPL model and optional data provided as strings.\n\n'));
  assert.ok(exportStrings.description.startsWith('Compile OPL model and optional data provided as strings to Python.\n\n'));
  for (const tool of tools.slice(1)) assert.ok(tool.description.endsWith('\n    '), tool.name);
});

test('the grammar document is read as it stands', async () => {
  const result = await call('read_zolmo_grammar_tool');
  assert.equal(result.isError, false);
  assert.equal(textOf(result), readFileSync(join(SOURCE, 'grammars', 'Zolmo grammar.md'), 'utf8'));
  assert.equal(result.structuredContent, undefined);
});

test('a model solves from files and from texts alike', async () => {
  const fromFiles = await call('solve_files_tool', {
    model_path: examplePath('diet.mod'),
    data_path: examplePath('diet.dat'),
  });
  assert.equal(fromFiles.isError, false, textOf(fromFiles));
  const record = fromFiles.structuredContent;
  assert.equal(record.status, 'OPTIMAL');
  assert.ok(Math.abs(record.objective_value - DIET_OBJECTIVE) < 1e-6, String(record.objective_value));
  assert.deepEqual(JSON.parse(textOf(fromFiles)), record);

  const fromTexts = await call('solve_strings_tool', {
    model_text: example('diet.mod'),
    data_text: example('diet.dat'),
    solver: ' HiGHS ',
  });
  assert.equal(fromTexts.isError, false, textOf(fromTexts));
  assert.equal(fromTexts.structuredContent.status, 'OPTIMAL');
  assert.deepEqual(fromTexts.structuredContent.solution, record.solution);

  const withoutData = await call('solve_strings_tool', { model_text: SMALL_MODEL, data_text: null });
  assert.equal(withoutData.structuredContent.objective_value, 3);
});

test('an exported script is the same from files and texts, and solves the model', async () => {
  const fromFiles = await call('export_py_files_tool', {
    model_path: examplePath('diet.mod'),
    data_path: examplePath('diet.dat'),
  });
  const fromTexts = await call('export_py_strings_tool', {
    model_text: example('diet.mod'),
    data_text: example('diet.dat'),
    solver: 'scipy',
  });
  assert.equal(fromFiles.isError, false, textOf(fromFiles));
  assert.equal(textOf(fromFiles), textOf(fromTexts));
  const run = spawnSync(PYTHON, ['-'], { input: textOf(fromFiles), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, new RegExp(`Objective value: ${DIET_OBJECTIVE}\\n`));
});

test('bad input is a tool error carrying the reason, and the server goes on', async () => {
  const folder = join(work, 'folder');
  mkdirSync(folder, { recursive: true });
  const latin1 = join(work, 'latin1.mod');
  writeFileSync(latin1, Buffer.from('dvar float+ caf\xe9;\nmaximize caf\xe9;\n', 'latin1'));
  const missing = join(work, 'missing.mod');
  const cases = [
    ['solve_files_tool', { model_path: missing }, 'missing.mod'],
    ['export_py_files_tool', { model_path: missing }, `[Errno 2] No such file or directory: '${missing}'`],
    ['solve_files_tool', { model_path: folder }, 'directory'],
    ['export_py_files_tool', { model_path: folder }, `[Errno 21] Is a directory: '${folder}'`],
    ['export_py_files_tool', { model_path: examplePath('diet.mod'), data_path: missing }, 'missing.mod'],
    ['solve_files_tool', { model_path: '' }, 'model_path is empty: give the path of the model file (.mod)'],
    ['export_py_files_tool', { model_path: '' }, 'model_path is empty'],
    ['solve_files_tool', { model_path: latin1 }, 'xe9'],
    ['export_py_files_tool', { model_path: latin1 }, "'utf-8' codec can't decode byte 0xe9 in position 15"],
    ['solve_strings_tool', { model_text: 'dvar float+ x\nmaximize x;\n' }, "Line 1): Syntax error: missing ';'"],
    ['export_py_strings_tool', { model_text: 'dvar float+ x;\nmaximize y;\n' }, 'Line 2'],
    ['export_py_strings_tool', { model_text: SMALL_MODEL, solver: ' CPLEX ' }, "Unknown solver 'cplex'"],
    ['solve_strings_tool', { model_text: SMALL_MODEL, solver: null }, "argument 'solver' must be str, not NoneType"],
    ['export_py_files_tool', { model_path: 7 }, "argument 'model_path' must be str, not int"],
    ['solve_strings_tool', {}, "missing 1 required positional argument: 'model_text'"],
    ['solve_strings_tool', { model_text: SMALL_MODEL, data: '' }, "unexpected keyword argument 'data'"],
    // Cut at its NUL, the path would name the diet model.
    ['solve_files_tool', { model_path: `${examplePath('diet.mod')}\0junk` }, 'embedded null byte in the path'],
    ['export_py_files_tool', { model_path: examplePath('diet.mod'), data_path: 'diet.dat\0' }, 'embedded null byte'],
    ['solve_files_tool', { model_path: '/proc/self/environ' }, 'Not a regular file but a kernel pseudo-file of /proc'],
    [
      'solve_files_tool',
      { model_path: 'missing.mod' },
      `[Errno 2] No such file or directory: 'missing.mod' (a relative path is read from the server's working folder '${work}')`,
    ],
    // An error quotes at most 200 bytes of an argument at a stretch, whole or a piece of it.
    ['export_py_files_tool', { model_path: `${'long/'.repeat(200_000)}m.mod` }, "... (1000005 bytes)'"],
    ['solve_strings_tool', { model_text: `dvar float+ x;\nmaximize x;\nsubject to { x <= ${'y'.repeat(100_000)}; }\n` }, "Undeclared symbol 'yyy"],
  ];
  for (const [tool, args, fragment] of cases) {
    const result = await call(tool, args);
    assertToolError(result, fragment, `${tool} ${JSON.stringify(args).slice(0, 200)}`);
    assert.ok(textOf(result).length < 2000, `${tool}: an error of ${textOf(result).length} bytes`);
  }
  assert.deepEqual(await client.ping(), {});
});

// The server's environment holds a key (as a client may pass one on): a file that quotes
// it, named as the model, comes back in the compiler's message without it.
test('a key the compiler quotes from a file is taken out of the error', async () => {
  const key = 'AIzaSyTestCompile0123456789abcdefXYZ';
  const keyed = new Client({ name: 'zolmo-e2e-keyed', version: '1.0.0' });
  await keyed.connect(
    new StdioClientTransport({ command: SERVER, args: [], cwd: work, env: { GEMINI_API_KEY: key }, stderr: logFor('zolmo-compile-tools') }),
  );
  try {
    writeFileSync(join(work, 'keys.env'), `${key} = 1;\n`);
    const result = await keyed.callTool({ name: 'solve_files_tool', arguments: { model_path: 'keys.env' } }, undefined, CALL);
    assert.equal(result.isError, true);
    assert.ok(textOf(result).includes('[redacted]'), textOf(result));
    assert.ok(!textOf(result).includes(key), textOf(result));
  } finally {
    await keyed.close();
  }
});

// The server takes messages of up to 32 MiB (README, "Tool servers for AI agents").
test('a 30 MB model text is compiled and refused with the compiler\'s message; a 50 MB one is refused by its request', async () => {
  const large = `dvar float+ x;\n// ${'a'.repeat(30 * 1024 * 1024)}\nmaximize x\n`;
  for (const tool of ['export_py_strings_tool', 'solve_strings_tool']) {
    assertToolError(await call(tool, { model_text: large }), 'Line', tool);
  }
  const huge = `dvar float+ x;\n// ${'a'.repeat(50 * 1024 * 1024)}\nmaximize x;\n`;
  await assert.rejects(call('solve_strings_tool', { model_text: huge }), (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, ErrorCode.InvalidRequest);
    assert.match(error.message, /^MCP error -32600: Invalid Request: the message is \d+ bytes long, more than the 32 MiB this server takes/);
    assert.ok(error.message.length < 300, error.message);
    return true;
  });
  const after = await call('solve_strings_tool', { model_text: SMALL_MODEL });
  assert.equal(after.structuredContent.objective_value, 3);
});

test('the solver-API back end is reached, or its refusal comes back as it stands', async () => {
  const result = await call('export_py_strings_tool', { model_text: SMALL_MODEL, solver: 'Gurobi\n' });
  if (result.isError) {
    assert.match(textOf(result), /gurobi/i);
  } else {
    assert.match(textOf(result), /gurobipy/);
  }
  const solved = await call('solve_strings_tool', { model_text: SMALL_MODEL, solver: 'GUROBI' });
  if (solved.isError) assert.match(textOf(solved), /gurobi/i);
});
