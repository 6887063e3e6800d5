// Browser tests of the web administration: headless Debian chromium driven by
// playwright-core against the real voxmere-server on loopback, in a temporary
// directory. Each test saves a screenshot of its last page in
// <build>/browser-screenshots so a person can look at the pages.
//
// VX_BUILD_DIR names the build directory (default: ../../build).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import http from 'node:http';
import dgram from 'node:dgram';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.env.VX_BUILD_DIR || path.join(here, '..', '..', 'build'));
const binDir = path.join(buildDir, 'bin');
const shotDir = path.join(buildDir, 'browser-screenshots');
const chromiumFlags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

let work, profile, server, context, page, base, udpPort, superPassword;
let stdout = '';
const voiceClients = [];

function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.once('error', reject);
    s.bind(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function waitFor(predicate, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what + '\n' + stdout);
}

async function shot(name) {
  fs.mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, name + '.png'), fullPage: true });
}

function stopServer() {
  for (const client of voiceClients) if (client.exitCode === null) client.kill('SIGTERM');
  if (server && server.exitCode === null) server.kill('SIGTERM');
}

// A player online for the rest of the tests: the command-line voice client, listening.
function startVoiceClient(nick, extra = []) {
  const client = spawn(path.join(binDir, 'voxmere-client'),
    [`--nick=${nick}`, '--listen=900', '--timeout=10', ...extra, `127.0.0.1:${udpPort}`], { stdio: 'ignore' });
  voiceClients.push(client);
  return client;
}

// A channel tree for the live pages, written into the database of the stored (not yet started) server:
// Default, Lobby with the sub-channel "Team <A>", and Quiet with a password.
function seedChannels() {
  const server = `(SELECT i_server_id FROM vx2_servers WHERE i_server_udpport = ${udpPort})`;
  const insert = (parent, name, topic, password, codec, maxUsers, order, moderated, hierarchical, isDefault) =>
    'INSERT INTO vx2_channels (i_channel_server_id, i_channel_parent_id, s_channel_name, s_channel_topic, ' +
    's_channel_password, i_channel_codec, i_channel_maxusers, i_channel_order, b_channel_flag_moderated, ' +
    'b_channel_flag_hierarchical, b_channel_flag_default, dt_channel_created) VALUES ' +
    `(${server}, ${parent}, '${name}', '${topic}', '${password}', ${codec}, ${maxUsers}, ${order}, ${moderated}, ` +
    `${hierarchical}, ${isDefault}, '01052024120000000');`;
  const lobby = `(SELECT i_channel_id FROM vx2_channels WHERE s_channel_name = 'Lobby')`;
  execFileSync('sqlite3', [path.join(work, 'server.dbs'), [
    insert(-1, 'Default', 'Say hello', '', 5, 32, 0, 0, 0, 1),
    insert(-1, 'Lobby', 'Games tonight', '', 6, 20, 1, 0, 1, 0),
    insert(lobby, 'Team <A>', 'Squad talk', '', 6, 8, 0, 0, 0, 0),
    insert(-1, 'Quiet', 'No talking', 'hush', 12, 5, 2, 1, 0, 0),
  ].join('\n')]);
}

// Reloads the page until the condition holds on it.
async function reloadUntil(condition, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 250));
    await page.reload();
  }
}

async function noSidewaysScroll(name) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `${name} scrolls sideways by ${overflow}px`);
}
process.on('exit', stopServer);

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-browser-'));
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vx-chromium-'));
  const httpPort = await freeTcpPort();
  udpPort = await freeUdpPort();
  fs.writeFileSync(path.join(work, 'server.ini'),
    '[Main Config]\nBoundToIp1=127.0.0.1\nExternalIPDectection=0\n' +
    `HTTPServer Port=${httpPort}\nTCPQueryPort=0\n[WebPost]\nEnabled=0\n`);
  server = spawn(path.join(binDir, 'voxmere-server'), [
    `-INI=${path.join(work, 'server.ini')}`, `-DB=${path.join(work, 'server.dbs')}`,
    `-LOG=${path.join(work, 'server.log')}`, `-BADNAMES=${path.join(work, 'bad_names.txt')}`,
    `-SQL=${path.join(binDir, 'sqlite_sql')}/`, `-HTTPDOCS=${path.join(binDir, 'httpdocs')}`,
  ], { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  let spawnError = null;
  server.on('error', (e) => { spawnError = e; });
  server.stdout.on('data', (d) => { stdout += d.toString(); });
  // Printed on a terminal; otherwise written to a file whose path is printed.
  const passwordFile = /passwords are in (\S+) \(/;
  await waitFor(() => spawnError || /SAdmin Password:\s+\S+/.test(stdout) || passwordFile.test(stdout),
    'the first-run passwords');
  if (spawnError) throw spawnError;
  const passwords = passwordFile.test(stdout) ? fs.readFileSync(stdout.match(passwordFile)[1], 'utf8') : stdout;
  superPassword = passwords.match(/SAdmin Password:\s+(\S+)/)[1];
  const admin = stdout.match(/Administration: (http:\/\/localhost:\d+)\/slogin\.html/);
  assert.ok(admin, 'the console prints the administration address');
  base = admin[1].replace('localhost', '127.0.0.1');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: chromiumFlags, viewport: { width: 1100, height: 800 },
  });
  page = context.pages()[0] || await context.newPage();
});

after(async () => {
  if (context) await context.close();
  stopServer();
  if (server && server.exitCode === null) await new Promise((r) => server.once('exit', r));
  for (const dir of [work, profile]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function submit() {
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
}

test('the superadmin logs in and adds a server', async () => {
  await page.goto(base + '/slogin.html');
  await page.fill('#username', 'superadmin');
  await page.fill('#password', superPassword);
  await submit();
  assert.equal(await page.textContent('h1'), 'Overview');
  await page.click('nav >> text=Add server');
  await page.fill('#SERVERNAME', 'Browser <Server>');
  await page.fill('#SERVERUDPPORT', String(udpPort));
  await submit();
  assert.match(await page.textContent('main'), /server config has been changed/);
  await page.goto(base + '/index.html');
  assert.ok(await page.isVisible('td >> text=Browser <Server>'));
  await shot('01-server-added');
});

test('the superadmin starts the server and selects it', async () => {
  seedChannels();
  const row = page.locator('tr', { hasText: 'Browser <Server>' });
  await Promise.all([page.waitForNavigation(), row.locator('img[alt="Start Server"]').click()]);
  assert.match(await page.textContent('main'), /server has been started/);
  await page.goto(base + '/index.html');
  assert.ok(await row.locator('img[alt="Stop Server"]').isVisible());
  await Promise.all([page.waitForNavigation(), row.locator('text=Browser <Server>').click()]);
  assert.match(await page.textContent('h2 >> nth=1'), /Selected server: Browser <Server>/);
  assert.equal(await page.textContent('#server-running'), 'Running');
  await shot('02-server-running');
});

test('the live pages show who is online, linked from the overview', async () => {
  startVoiceClient('Alice', ['--channel=Lobby', '--subchannel=Team <A>']);
  startVoiceClient('<i>Mallory</i>');
  await page.goto(base + '/index.html');
  assert.ok(await page.isVisible('.links >> text=Players online'), "the selected server's card links to the players");
  const row = page.locator('tr', { hasText: 'Browser <Server>' });
  await Promise.all([page.waitForNavigation(), row.locator('button', { hasText: 'Players' }).click()]);
  assert.equal(await page.textContent('h1'), 'Players');
  const players = page.locator('#players tbody tr[id^="player-"]');
  await reloadUntil(async () => (await players.count()) === 2, 'two players online');
  // The name's markup is text on the page, never markup.
  assert.ok(await page.isVisible('#players >> text=<i>Mallory</i>'));
  assert.equal(await page.locator('#players i').count(), 0);
  assert.equal(await page.textContent('#player-count'), '2');
  await page.locator('tr', { hasText: 'Alice' }).locator('summary').click();
  await shot('10-players');
  await page.click('nav >> text=Channels');
  assert.equal(await page.textContent('h1'), 'Channels');
  assert.ok(await page.isVisible('#channels >> text=<i>Mallory</i>'));
  // The sub-channel sits under its parent, indented, with its player.
  const team = page.locator('#channels li.channel', { hasText: 'Team <A>' });
  assert.equal(await team.getAttribute('style'), '--depth:1');
  assert.match(await team.textContent(), /Alice/);
  const lobbyBox = await page.locator('#channels li.channel', { hasText: 'Games tonight' }).boundingBox();
  assert.ok((await team.boundingBox()).x > lobbyBox.x, 'the sub-channel is indented');
  await shot('11-channels');
  await page.click('nav >> text=Bans');
  assert.equal(await page.textContent('h1'), 'Bans');
  await page.fill('#BANIP', '10.0.*.*');
  await page.selectOption('#MINUTES', '1440');
  await page.fill('#REASON', 'flooding');
  await submit();
  assert.match(await page.textContent('main'), /the ban of 10\.0\.\*\.\* was added/);
  await page.goto(base + '/bans.html');
  const ban = page.locator('#bans tbody tr', { hasText: '10.0.*.*' });
  assert.match(await ban.textContent(), /flooding/);
  await shot('12-bans');
  // The same pages on a phone: rows become cards, nothing scrolls sideways.
  await page.setViewportSize({ width: 390, height: 844 });
  for (const name of ['players', 'channels', 'bans']) {
    await page.goto(base + `/${name}.html`);
    await noSidewaysScroll(name);
    await shot(`13-${name}-phone`);
  }
  await page.setViewportSize({ width: 1100, height: 800 });
});

test('the superadmin kicks a player from the players page, which can refresh itself', async () => {
  await page.goto(base + '/players.html');
  const row = page.locator('tr', { hasText: '<i>Mallory</i>' });
  await row.locator('summary').click();
  await row.locator('form[action="kick_player.vxcmd"] input[name=REASON]').fill('go away');
  await Promise.all([page.waitForNavigation(), row.locator('button', { hasText: 'Kick from server' }).click()]);
  assert.match(await page.textContent('main'), /the player <i>Mallory<\/i> was kicked from the server/);
  await Promise.all([page.waitForNavigation(), page.click('main >> text=Continue')]);
  assert.equal(await page.textContent('h1'), 'Players');
  assert.equal(await page.locator('#players tbody tr[id^="player-"]').count(), 1);
  assert.equal(await page.locator('meta[http-equiv="refresh"]').count(), 0, 'no refresh unless asked for');
  await Promise.all([page.waitForNavigation(), page.click('text=Refresh every 10 s')]);
  assert.equal(await page.locator('meta[http-equiv="refresh"]').getAttribute('content'), '10');
  assert.ok(await page.isVisible('text=Stop refreshing'));
  await shot('14-players-refreshing');
  await Promise.all([page.waitForNavigation(), page.click('text=Stop refreshing')]);
  assert.equal(await page.locator('meta[http-equiv="refresh"]').count(), 0);
});

test('the superadmin registers a server admin account', async () => {
  await page.click('nav >> text=Accounts');
  await page.fill('#CLIENTLOGINNAME', 'webadmin');
  await page.fill('#CLIENTPW1', 'webpass');
  await page.fill('#CLIENTPW2', 'webpass');
  await page.check('input[name=CLIENTSERVERADMIN]');
  await submit();
  assert.match(await page.textContent('main'), /the user webadmin was added to server/);
  await page.goto(base + '/clients.html');
  const link = page.locator('a', { hasText: 'webadmin' });
  assert.match(await link.getAttribute('href'), /^client_edit\.html\?clientid=\d+$/);
  await shot('03-accounts');
});

test('the superadmin takes a permission from the server admins', async () => {
  await page.click('nav >> text=Permissions');
  await Promise.all([page.waitForNavigation(), page.click('text=Server admins')]);
  const box = page.locator('input[name="ugSA_upAdminEditServerName"]');
  assert.ok(await box.isChecked());
  await box.uncheck();
  await submit();
  assert.match(await page.textContent('main'), /server config has been changed/);
  await page.goto(base + '/permissions_sa.html');
  assert.equal(await box.isChecked(), false);
  await shot('04-permissions');
});

test('a form posted from another site changes nothing', async () => {
  // Another port of the same host is the same site for the cookie: only the origin check and the form
  // token stand in the way.
  const attacker = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!DOCTYPE html><form method="post" action="${base}/add_sclient.vxcmd">` +
      '<input name="CLIENTLOGINNAME" value="mallory"><input name="CLIENTPW1" value="pw">' +
      '<input name="CLIENTPW2" value="pw"><input type="submit" value="Claim your prize"></form>');
  });
  await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
  try {
    await page.goto(`http://127.0.0.1:${attacker.address().port}/`);
    await submit();
    assert.match(await page.textContent('main'), /invalid request, please reload the page/);
  } finally {
    attacker.close();
  }
  await page.goto(base + '/sclients.html');
  assert.equal(await page.textContent('h1'), 'Superadmin accounts', 'still logged in');
  assert.equal(await page.locator('td', { hasText: 'mallory' }).count(), 0);
  await shot('05-forged-form-refused');
});

test('the superadmin deletes an account through the question box', async () => {
  await page.goto(base + '/sclients.html');
  await page.fill('#CLIENTLOGINNAME', 'helper');
  await page.fill('#CLIENTPW1', 'helperpw');
  await page.fill('#CLIENTPW2', 'helperpw');
  await submit();
  assert.match(await page.textContent('main'), /the user helper was added to server/);
  await page.goto(base + '/sclients.html');
  const row = page.locator('tr', { hasText: 'helper' });
  await Promise.all([page.waitForNavigation(), row.locator('button', { hasText: 'Delete' }).click()]);
  assert.match(await page.textContent('main'), /you really want do delete helper/);
  await Promise.all([page.waitForNavigation(), page.click('main button:has-text("yes")')]);
  assert.match(await page.textContent('main'), /user deleted/);
  await page.goto(base + '/sclients.html');
  assert.equal(await page.locator('td', { hasText: 'helper' }).count(), 0);
  // The lists whose rows hold forms still fit a phone screen.
  await page.setViewportSize({ width: 390, height: 844 });
  for (const name of ['index.html', 'sclients.html']) {
    await page.goto(base + '/' + name);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name} scrolls sideways by ${overflow}px`);
  }
  await page.goto(base + '/index.html');
  await shot('06-superadmin-phone');
  await page.setViewportSize({ width: 1100, height: 800 });
});

test('the superadmin logs out', async () => {
  await Promise.all([page.waitForNavigation(), page.click('nav >> button:has-text("Log out")')]);
  assert.ok(await page.isVisible('#serverport'));
  await page.goto(base + '/index.html');
  assert.ok(await page.isVisible('#serverport'), 'the overview needs a new login');
  await shot('07-logged-out');
});

test('the server admin sees and changes only what his rights allow', async () => {
  await page.goto(base + '/login.html');
  await page.fill('#serverport', String(udpPort));
  await page.fill('#username', 'webadmin');
  await page.fill('#password', 'webpass');
  await submit();
  assert.match(await page.textContent('main'), /Selected server: Browser <Server>/);
  assert.equal(await page.locator('nav >> text=Add server').count(), 0);
  assert.equal(await page.locator('text=Virtual servers').count(), 0);
  await page.click('nav >> text=Server settings');
  await page.fill('#SERVERNAME', 'Renamed');
  await submit();
  assert.match(await page.textContent('main'), /invalid permissions/);
  await page.goto(base + '/server_settings.html');
  assert.equal(await page.inputValue('#SERVERNAME'), 'Browser <Server>');
  await page.fill('#SERVERWELCOMEMESSAGE', 'Welcome from the browser');
  await submit();
  assert.match(await page.textContent('main'), /server config has been changed/);
  await page.goto(base + '/index.html');
  assert.match(await page.textContent('main'), /Welcome from the browser/);
  await shot('08-server-admin');
});

test('the pages fit a phone screen', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  for (const name of ['index.html', 'server_settings.html', 'clients.html']) {
    await page.goto(base + '/' + name);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name} scrolls sideways by ${overflow}px`);
  }
  await page.goto(base + '/index.html');
  await shot('09-phone');
});
