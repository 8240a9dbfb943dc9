#!/usr/bin/env node
// Four-byte UTF-8 text through node mysql2, in both protocols: what a
// column stores reads back unchanged when the server announces its text
// as utf8mb4 (character set 33 made mysql2 decode every emoji as U+FFFD).
//
// Usage: mysql2_test.js <brenvik binary>
// mysql2 is the version tests/clients/package-lock.json pins, which
// scripts/test.sh installs (npm ci) into <build dir>/node; CTest names that
// folder in NODE_PATH. Exits 77 (skipped, which fails scripts/test.sh) when
// mysql2 cannot be loaded.
'use strict';

const SKIP = 77;
let mysql;
try {
  mysql = require('mysql2/promise');
} catch (e) {
  console.log('skip: mysql2 is not installed (scripts/test.sh installs it: npm ci into ' +
              '<build dir>/node): ' + e.message);
  process.exit(SKIP);
}
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const PASSWORD = 'vemq';
const failures = [];
function check(cond, what) {
  if (!cond) {
    failures.push(what);
    console.log('FAIL: ' + what);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the server on a free port; a port taken by another program before
// the server binds it is retried on another. Ready when the server's own
// log says it listens.
async function startServer(binary) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brenvik-mysql2-'));
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    fs.writeFileSync(path.join(dir, 'config.ini'),
        `[server]\nbind_address = 127.0.0.1\nport = ${port}\n` +
        `data_dir = ${path.join(dir, 'data')}\n`);
    const logPath = path.join(dir, 'server.log');
    const log = fs.openSync(logPath, 'w');
    const proc = childProcess.spawn(binary, [], {cwd: dir, stdio: ['ignore', log, log]});
    let exited = null;
    proc.on('exit', (code, signal) => { exited = {code, signal}; });
    const deadline = Date.now() + 60000;
    for (;;) {
      const text = fs.readFileSync(logPath, 'utf8');
      if (text.includes('Server started successfully')) return {dir, port, proc};
      if (exited !== null) {
        if (text.includes('failed to listen')) break;
        throw new Error('server ended at start-up; see ' + dir);
      }
      if (Date.now() > deadline) {
        proc.kill('SIGKILL');
        throw new Error('server did not start; see ' + dir);
      }
      await sleep(50);
    }
  }
  throw new Error('no free port; see ' + dir);
}

async function stopServer(server) {
  const ended = new Promise((resolve) => server.proc.on('exit', (code) => resolve(code)));
  server.proc.kill('SIGTERM');
  const code = await ended;
  check(code === 0, 'server exit status ' + code);
  if (failures.length === 0) fs.rmSync(server.dir, {recursive: true, force: true});
  else console.log('kept the server directory: ' + server.dir);
}

const TEXTS = ['h\u00e9 \u{1F600}', '\u9648 \u{1F389}\u{1F680}', 'plain'];

async function main() {
  if (process.argv.length !== 3) {
    console.log('usage: mysql2_test.js <brenvik binary>');
    return 2;
  }
  const server = await startServer(process.argv[2]);
  try {
    const conn = await mysql.createConnection({
      host: '127.0.0.1', port: server.port, user: 'root', password: PASSWORD,
      charset: 'utf8mb4'});
    await conn.query('CREATE DATABASE m2');
    await conn.query('USE m2');
    await conn.query('CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20), b VARBINARY(8))');
    // Stored through both protocols: a text query and a prepared execute.
    await conn.query('INSERT INTO t VALUES (1, ?, ?)', [TEXTS[0], Buffer.from([0xff, 0x00])]);
    await conn.execute('INSERT INTO t VALUES (?, ?, ?)', [2, TEXTS[1], Buffer.from([0x41])]);
    await conn.execute('INSERT INTO t VALUES (?, ?, NULL)', [3, TEXTS[2]]);

    const [queried, fields] = await conn.query('SELECT id, s, b FROM t ORDER BY id');
    const [executed] = await conn.execute('SELECT id, s, b FROM t WHERE id > ? ORDER BY id', [0]);
    for (const [how, rows] of [['query', queried], ['execute', executed]]) {
      check(rows.length === 3, `${how}: ${rows.length} rows`);
      rows.forEach((row, i) => {
        check(row.s === TEXTS[i], `${how}: row ${i + 1} reads ${JSON.stringify(row.s)}`);
      });
      check(Buffer.isBuffer(rows[0].b) && rows[0].b.equals(Buffer.from([0xff, 0x00])),
          `${how}: the binary column reads as bytes: ${JSON.stringify(rows[0].b)}`);
    }
    check(fields[1].characterSet === 46, 'text column announced as ' + fields[1].characterSet);
    check(fields[2].characterSet === 63, 'binary column announced as ' + fields[2].characterSet);

    // A literal and an expression, not only stored cells.
    const [lit] = await conn.query("SELECT '\u{1F600}' AS e, CONCAT(s, '!') AS c FROM t WHERE id = 2");
    check(lit[0].e === '\u{1F600}', 'a literal reads ' + JSON.stringify(lit[0].e));
    check(lit[0].c === TEXTS[1] + '!', 'an expression reads ' + JSON.stringify(lit[0].c));
    const [vars] = await conn.query('SELECT @@character_set_client AS c, @@collation_connection AS k');
    check(vars[0].c === 'utf8mb4', '@@character_set_client is ' + vars[0].c);
    // An OK packet's counts through mysql2's reading of the agreed capabilities.
    const [ok] = await conn.query("UPDATE t SET s = 'x' WHERE id = 3");
    check(ok.affectedRows === 1, 'UPDATE reports ' + JSON.stringify(ok));
    await conn.end();
  } finally {
    await stopServer(server);
  }
  if (failures.length > 0) {
    console.log(failures.length + ' checks failed');
    return 1;
  }
  console.log('passed: mysql2');
  return 0;
}

main().then((code) => process.exit(code), (e) => {
  console.log('error: ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
