// The page: sign-up and login, the slot machine and the lobby scoreboard, wired to the room's
// WebSocket. The room draws and saves every spin; the page shows what it decided. The module
// keeps the credits, the jackpot and the board.

import {CheckCredentials, LogIn, LogOut, Sentence, SignUp, WhoAmI} from './auth.js';
import {RoomConnection} from './connection.js';
import {Downloader, FileCache, LoadReelAssets} from './download.js';
import {FairnessPanel} from './fairness_panel.js';
import {HistoryPanel} from './history_panel.js';
import {kMaxBet, kMinBet, kPaytable, kSymbolLabels, SetRules} from './game.js';
import {
  EncodeJackpot, EncodeScoreboard, ReplyEject, ReplyJackpot, ReplyJackpotWon, ReplyPlayerScore,
  ReplyScoreboardLine, ReplyScoreboardMode,
} from './protocol.js';
import {Celebration} from './celebrate.js';
import {
  Announcement, CountUp, ResultText, SettledAnnouncer, WinningReels, WinTier,
} from './outcome.js';
import {ReelView, SymbolNode} from './reels.js';
import {ScoreboardCollector} from './scoreboard.js';
import {Sounds} from './sound.js';
import {Tabs} from './tabs.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');
// How often an idle page asks for the jackpot (a contribution of 0), which also brings any
// announcement of a win; and how often the lobby board asks for the scoreboard.
const kJackpotPollMs = 4000;
const kLobbyRefreshMs = 4000;
const kBannerMs = 12000;
const kUnreachable = 'The room could not be reached. It may be restarting: try again in a moment.';

const params = new URLSearchParams(location.search);

const state = {
  view: params.get('view') === 'scoreboard' ? 'scoreboard' : 'play',
  player: null,
  connection: null,
  downloader: null,
  collector: new ScoreboardCollector(),
  credits: null,
  playerName: '',
  bet: 1,
  jackpot: null,
  spinning: false,
  ready: false,
  assetsLoaded: false,
  images: {},
  rules: false,
  // The answer the page waits for (a spin or a refill): {type, resolve}.
  pending: null,
  spins: 0,
  scoreboardAskedAt: 0,
  timers: [],
  // Who plays, as the room last said (null before it has); and the end of an eject.
  present: null,
  ejected: false,
  ejectedUntil: 0,
};

const reels = new ReelView($('reels'));
const sounds = new Sounds();
const celebration = new Celebration($('celebration'), () => {
  const r = $('reels').getBoundingClientRect();
  return {x: r.left + r.width / 2, y: r.top + r.height / 2};
});
// The meter's live region hears only a settled value, at most every few seconds.
const meterVoice = new SettledAnnouncer($('jackpot-spoken'), {settleMs: 1500, gapMs: 5000});
// The reel images between visits, when the browser keeps a cache for the page.
const fileCache = new FileCache();
const tabs = new Tabs($('auth-tabs'), (index) => SetAuthMode(index === 1));

// ---------------------------------------------------------------------------- phases

function SetPhase(phase) {
  // Each view starts at its top: the login may have been scrolled on a small screen.
  const inRoomBefore = !['auth', 'start'].includes(document.body.dataset.phase);
  document.body.dataset.phase = phase;
  if (inRoomBefore !== !['auth', 'start'].includes(phase)) window.scrollTo(0, 0);
  $('auth').hidden = phase !== 'auth';
  const inRoom = phase !== 'auth' && phase !== 'start';
  $('play').hidden = !(inRoom && state.view === 'play');
  $('lobby').hidden = !(inRoom && state.view === 'scoreboard');
  $('topbar').hidden = !(inRoom && state.view === 'play');
  UpdateControls();
}

async function Start() {
  if (state.view === 'scoreboard') {
    $('auth-lead').textContent = 'The lobby board: log in to show the top ten and the jackpot.';
  }
  const {player, unreachable} = await WhoAmI();
  if (player) Enter(player);
  else ShowAuth(unreachable ? kUnreachable : '');
}

// ---------------------------------------------------------------------------- accounts

let signingUp = false;

function ShowAuth(message) {
  SetPhase('auth');
  ShowAuthError(message);
  $('auth-name').focus();
}

function ShowAuthError(message) {
  $('auth-error').textContent = Sentence(message);
  $('auth-error').hidden = !message;
}

function SetAuthMode(signUp) {
  signingUp = signUp;
  tabs.Select(signUp ? 1 : 0);
  $('auth-submit').textContent = SubmitLabel();
  $('auth-password').autocomplete = signUp ? 'new-password' : 'current-password';
  $('auth-hint').textContent = signUp ?
      'A name of 1 to 40 characters; a password of at least 6.' :
      'New here? Choose “Sign up”.';
  ShowAuthError('');
}

function SubmitLabel() {
  return signingUp ? 'Create my account' : 'Log in';
}

async function SubmitAuth(event) {
  event.preventDefault();
  const name = $('auth-name').value;
  const password = $('auth-password').value;
  const problem = CheckCredentials(name, password, signingUp);
  if (problem) {
    ShowAuthError(problem);
    return;
  }
  // The room answers a failed login late, and later after repeated failures.
  $('auth-submit').disabled = true;
  $('auth-submit').textContent = signingUp ? 'Creating your account…' : 'Checking…';
  const answer = signingUp ? await SignUp(name, password) : await LogIn(name, password);
  $('auth-submit').disabled = false;
  $('auth-submit').textContent = SubmitLabel();
  if (!answer.ok) {
    ShowAuthError(answer.error);
    return;
  }
  $('auth-password').value = '';
  Enter(answer.player);
}

async function DoLogOut() {
  Leave();
  await LogOut();
  historyPanel.Clear();
  state.player = null;
  HideNotice();
  HideAnnouncements();
  SetAuthMode(false);
  ShowAuth('');
}

// ---------------------------------------------------------------------------- the room

function Enter(player) {
  state.player = player;
  state.credits = null;
  state.ready = false;
  state.collector = new ScoreboardCollector();
  state.scoreboardAskedAt = 0;
  state.present = null;
  state.ejected = false;
  $('who-name').textContent = player.name;
  RenderCredits();
  SetPhase('connecting');
  const connection = new RoomConnection(state.view, {
    onWelcome: OnWelcome,
    onMessage: OnMessage,
    // The answers to spin and refill, and the room's other notes (presence, ejected).
    onNote: (note) => (['presence', 'ejected'].includes(note.type) ? OnNote(note) : OnAnswer(note)),
    onCredited: OnCredited,
    onRoomError: OnRoomError,
    onClose: OnClosed,
  });
  state.connection = connection;
  state.downloader = new Downloader((bytes) => connection.Send(bytes), () => {}, fileCache);
  connection.Open();
  if (state.view === 'scoreboard') StartLobby();
}

function Leave() {
  for (const timer of state.timers) clearInterval(timer);
  state.timers = [];
  if (state.downloader) state.downloader.Abandon('left the room');
  if (state.connection) state.connection.Close();
  state.connection = null;
  state.ready = false;
  SettlePending(null);
}

// The rules come with every welcome; the machine is drawn from them.
function OnWelcome(note) {
  if (state.view === 'play') fairness.OnWelcome(note);
  if (!SetRules(note.rules)) return;
  state.rules = true;
  state.bet = Math.max(kMinBet, Math.min(kMaxBet, state.bet));
  BuildPaytable();
  reels.ShowStops(reels.stops);
  UpdateControls();
}

function OnAnswer(note) {
  if (state.view === 'play') fairness.OnNote(note);
  if (state.pending && state.pending.type === note.type) SettlePending(note);
}

// The operator changed the balance by hand.
function OnCredited(note) {
  if (!Number.isInteger(note.credits)) return;
  historyPanel.Changed();
  state.credits = note.credits;
  RenderCredits();
  UpdateControls();
  const change = Number(note.change) || 0;
  ShowToast(change >= 0
    ? `The room added ${kNumber.format(change)} credits to your balance.`
    : `The room took ${kNumber.format(-change)} credits from your balance.`);
}

function OnRoomError(text, note) {
  if (state.pending) SettlePending({type: 'error', message: text, retryAt: note?.retryAt});
  else ShowToast(text);
}

// Sends a request and resolves with its answer, an error note, or null when the
// connection goes first.
function Ask(note) {
  SettlePending(null);
  return new Promise((resolve) => {
    state.pending = {type: note.type, resolve};
    if (!state.connection || !state.connection.SendNote(note)) SettlePending(null);
  });
}

function SettlePending(answer) {
  const pending = state.pending;
  state.pending = null;
  if (pending) pending.resolve(answer);
}

function Send(bytes) {
  return state.connection ? state.connection.Send(bytes) : false;
}

// A contribution of 0 asks for the jackpot and brings any announcement of a win; it is the
// only jackpot command the room takes from a page.
function AskJackpot() {
  Send(EncodeJackpot(0));
}

function OnMessage(message) {
  if (state.downloader && state.downloader.Handle(message)) return;
  switch (message.kind) {
    case ReplyPlayerScore:
      if (!message.malformed) OnPlayerScore(message);
      break;
    case ReplyJackpot:
      if (message.malformed) break;
      SetJackpot(message.jackpot);
      break;
    case ReplyJackpotWon:
      if (message.malformed) break;
      ShowBanner(message.text);
      // The winner's balance has changed: the board is asked again.
      state.scoreboardAskedAt = 0;
      AskScoreboard();
      break;
    case ReplyScoreboardLine: {
      const board = state.collector.Handle(message);
      if (board) {
        state.scoreboardAskedAt = 0;
        RenderBoard(board);
      }
      break;
    }
    case ReplyScoreboardMode:
      if (state.view !== 'scoreboard') {
        state.view = 'scoreboard';
        StartLobby();
      }
      SetPhase(document.body.dataset.phase);
      break;
    case ReplyEject:
      OnEjected();
      break;
    default:
      break;
  }
}

// The start exchange: the stored credits, and whether the player is new. Only after it do
// the downloads begin, since the module makes this exchange only while no file command has
// arrived.
function OnPlayerScore(message) {
  const first = state.credits === null;
  state.credits = message.credits;
  state.playerName = message.playerName;
  RenderCredits();
  if (!first) return;
  if (state.view === 'scoreboard') {
    SetPhase('ready');
    RefreshLobby();
    return;
  }
  if (message.newPlayer) {
    ShowToast(`Welcome to Quorbel Slots, ${message.playerName}! ` +
              `The house starts you with ${kNumber.format(message.credits)} credits.`);
  } else {
    ShowToast(`Welcome back, ${message.playerName}.`);
  }
  AskJackpot();
  AskScoreboard();
  state.timers.push(setInterval(() => {
    if (!state.spinning) AskJackpot();
  }, kJackpotPollMs));
  if (state.assetsLoaded) {
    BecomeReady();
  } else {
    LoadAssets();
  }
}

async function LoadAssets() {
  SetPhase('loading');
  $('loading').hidden = false;
  const downloader = state.downloader;
  try {
    const {images, missing} = await LoadReelAssets(downloader, (fraction, text) => {
      $('progress-bar').style.width = `${Math.round(fraction * 100)}%`;
      $('loading-text').textContent = text;
    });
    state.images = images;
    state.assetsLoaded = true;
    reels.SetImages(images);
    BuildPaytable();
    if (missing.length) ShowToast(`Some reel pictures are missing: ${missing.join(', ')}.`);
  } catch (e) {
    if (downloader !== state.downloader) return;
    ShowToast(`The reel pictures could not be loaded (${e.message}); playing without them.`);
  }
  $('loading').hidden = true;
  document.body.dataset.assets = state.assetsLoaded ? 'loaded' : 'missing';
  BecomeReady();
}

function BecomeReady() {
  state.ready = true;
  SetPhase('ready');
}

// The room's notes besides the welcome: who plays, and how long an eject keeps this player out.
function OnNote(note) {
  if (note.type === 'presence' && Array.isArray(note.names)) {
    state.present = note.names.map(String);
    RenderPresence(state.present);
  } else if (note.type === 'presence' && state.present) {
    // The changes since the last note: departures first, then arrivals at the end.
    const left = new Set(Array.isArray(note.left) ? note.left.map(String) : []);
    const joined = Array.isArray(note.joined) ? note.joined.map(String) : [];
    const names = state.present.filter((n) => !left.has(n));
    const held = new Set(names);
    const arrived = joined.filter((n) => !held.has(n));
    names.push(...arrived);
    state.present = names;
    RenderPresence(names);
    const others = arrived.filter((n) => n !== state.player?.name);
    if (others.length && state.view === 'play') ShowToast(`${others.join(', ')} joined the room.`);
  } else if (note.type === 'ejected' && Number.isFinite(note.until)) {
    state.ejectedUntil = note.until;
    if (state.ejected) ShowEjected();
  }
}

function OnClosed({reason}) {
  Leave();
  SetPhase('closed');
  if (state.ejected || state.ejectedUntil > Date.now()) {
    ShowEjected();
    return;
  }
  ShowNotice('Disconnected', Sentence(reason), 'Reconnect', Reconnect, 'Log out', DoLogOut);
}

// The room closes the connection after the module's ReplyEject, once it has said how long the
// player is kept out; the page waits for that, within bounds.
function OnEjected() {
  state.ejected = true;
  state.ready = false;
  SetPhase('closed');
  ShowEjected();
  const connection = state.connection;
  setTimeout(() => {
    if (state.connection === connection && state.ejected) Leave();
  }, 3000);
}

function ShowEjected() {
  const kept = state.ejectedUntil > Date.now();
  const until = new Date(state.ejectedUntil).toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});
  ShowNotice('You have left the room',
             kept ? `The room operator has ejected you from the game room until ${until}. ` +
                    'You can come back then.' :
                    'The room operator has ejected you from the game room.',
             'Enter the room again', Reconnect, 'Log out', DoLogOut);
}

function RenderPresence(names) {
  $('present-panel').hidden = false;
  $('present').replaceChildren(...names.map((name) => {
    const item = document.createElement('li');
    item.textContent = name;
    if (name === state.player?.name) item.className = 'me';
    return item;
  }));
}

async function Reconnect() {
  HideNotice();
  const {player, unreachable} = await WhoAmI();
  if (player) {
    Enter(player);
  } else if (unreachable) {
    ShowNotice('Disconnected', kUnreachable, 'Reconnect', Reconnect, 'Log out', DoLogOut);
  } else {
    SetAuthMode(false);
    ShowAuth('Your session has ended. Log in again.');
  }
}

// ---------------------------------------------------------------------------- the game

function UpdateControls() {
  const canPlay = state.ready && state.rules && !state.spinning && state.view === 'play';
  const credits = state.credits ?? 0;
  $('refill').hidden = !(canPlay && state.credits !== null && credits < kMinBet);
  // While the reels turn Spin keeps its focus: it is marked busy rather than disabled.
  $('spin').disabled = !state.spinning && !(canPlay && credits >= state.bet);
  $('spin').setAttribute('aria-disabled', String(state.spinning));
  $('bet-down').disabled = !canPlay || state.bet <= kMinBet;
  $('bet-up').disabled = !canPlay || state.bet >= kMaxBet;
  $('bet-max').disabled = !canPlay || state.bet === kMaxBet;
  $('bet').textContent = String(state.bet);
  // The advice stands beside the last result, which stays in view.
  if (state.ready && !state.spinning) {
    if (credits <= 0) SetAdvice('You have no credits left.');
    else if (credits < state.bet) SetAdvice(`Not enough credits for a bet of ${state.bet}. Lower the bet.`);
    else SetAdvice('');
  }
}

function SetBet(value) {
  if (state.spinning) return;
  state.bet = Math.max(kMinBet, Math.min(kMaxBet, value));
  UpdateControls();
}

async function Spin() {
  if (!state.ready || !state.rules || state.spinning || state.view !== 'play') return;
  if (state.credits < state.bet) {
    UpdateControls();
    return;
  }
  const bet = state.bet;
  state.spinning = true;
  ClearOutcome();
  SetResult('Good luck…', 'spinning');
  const before = state.credits;
  state.credits -= bet;
  RenderCredits();
  UpdateControls();
  // The room draws, evaluates and saves the spin before it answers: what the reels show
  // next is already the player's.
  const answer = await Ask({type: 'spin', bet});
  if (!answer || answer.type !== 'spin') {
    state.credits = before;
    RenderCredits();
    SetResult(answer ? answer.message : 'The spin did not reach the room.', 'lose');
    state.spinning = false;
    UpdateControls();
    return;
  }
  await reels.Spin(answer.stops, (reel) => sounds.Stop(reel));
  state.credits = answer.credits;
  ShowOutcome(answer.line.map(String), Boolean(answer.jackpotWon), bet, answer.win);
  // Brings this player's own announcement right away.
  if (answer.jackpotWon) AskJackpot();
  RenderCredits();
  AskScoreboard();
  state.spinning = false;
  $('reels').dataset.spins = String(++state.spins);
  UpdateControls();
  historyPanel.Changed();
}

async function Refill() {
  if (!state.ready || state.spinning || state.view !== 'play') return;
  state.spinning = true;
  UpdateControls();
  const answer = await Ask({type: 'refill'});
  state.spinning = false;
  if (answer && answer.type === 'refill') {
    state.credits = answer.credits;
    RenderCredits();
    SetResult(`The house gives you ${kNumber.format(answer.credits)} credits.`, 'win');
    AskScoreboard();
    historyPanel.Changed();
  } else {
    SetResult(answer ? answer.message : 'The request did not reach the room.', 'lose');
  }
  UpdateControls();
}

let stopWinCount = () => {};

function ClearOutcome() {
  stopWinCount();
  reels.Highlight(false);
  reels.Light([]);
  celebration.Stop();
  $('win').textContent = '0';
  $('spoken').textContent = '';
}

// What a spin came to, shown, heard and said: the result line by tier, the paying symbols
// lit, the win counted up, a celebration and a sound that grow with the tier, and one
// sentence for a screen reader with the landed symbols.
function ShowOutcome(line, jackpot, bet, amount) {
  const tier = WinTier({pays: amount, bet, jackpot});
  const won = tier === 'win' || tier === 'bigwin' || tier === 'jackpot';
  SetResult(ResultText(tier, amount), tier === 'none' ? '' : tier);
  reels.Light(amount > 0 ? WinningReels(line, kPaytable) : []);
  reels.Highlight(won, tier);
  const ms = {win: 700, bigwin: 1600, jackpot: 2600}[tier] || 0;
  stopWinCount = CountUp(0, amount, ms, (v) => {
    $('win').textContent = kNumber.format(v);
  });
  $('win').dataset.value = String(amount);
  document.body.dataset.outcome = tier;
  if (won) {
    celebration.Start(tier);
    sounds.Play(tier);
  }
  $('spoken').textContent = Announcement(line.map((s) => kSymbolLabels[s]), tier, amount);
}

// ---------------------------------------------------------------------------- readouts

let creditsShown = null;
let stopCreditsCount = () => {};

// The balance counts up to a higher value (a win, a refill) and drops to a lower one at once.
function RenderCredits() {
  const credits = state.credits;
  $('credits').dataset.value = credits === null ? '' : String(credits);
  stopCreditsCount();
  if (credits === null) {
    creditsShown = null;
    $('credits').textContent = '—';
    return;
  }
  stopCreditsCount = CountUp(creditsShown ?? credits, credits, 700, (v) => {
    creditsShown = v;
    $('credits').textContent = kNumber.format(v);
  });
}

let meterShown = null;
let stopMeterCount = () => {};

// The meter counts up to a new value; after a win it resets to the lower value at once.
function SetJackpot(value) {
  state.jackpot = value;
  for (const id of ['jackpot', 'lobby-jackpot']) $(id).dataset.value = String(value);
  stopMeterCount();
  stopMeterCount = CountUp(meterShown ?? value, value, 600, (v) => {
    meterShown = v;
    const text = kNumber.format(v);
    $('jackpot').textContent = text;
    $('lobby-jackpot').textContent = text;
  });
  meterVoice.Set(`Progressive jackpot: ${kNumber.format(value)} credits.`);
}

function SetAdvice(text) {
  $('advice').textContent = text;
  $('advice').hidden = !text;
}

function SetResult(text, tone) {
  const result = $('result');
  result.textContent = text || '\u00a0';
  result.dataset.tone = tone;
}

let bannerTimer = 0;

function ShowBanner(text) {
  $('banner-text').textContent = text;
  $('banner').hidden = false;
  $('banner').classList.remove('flash');
  void $('banner').offsetWidth;
  $('banner').classList.add('flash');
  clearTimeout(bannerTimer);
  bannerTimer = setTimeout(() => {
    $('banner').hidden = true;
  }, kBannerMs);
}

let toastTimer = 0;

function HideAnnouncements() {
  clearTimeout(toastTimer);
  clearTimeout(bannerTimer);
  $('toast').hidden = true;
  $('banner').hidden = true;
}

function ShowToast(text) {
  $('toast').textContent = text;
  $('toast').hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    $('toast').hidden = true;
  }, 6000);
}

function ShowNotice(title, text, primary, onPrimary, secondary, onSecondary) {
  $('notice-title').textContent = title;
  $('notice-text').textContent = text;
  $('notice-primary').textContent = primary;
  $('notice-primary').onclick = onPrimary;
  $('notice-secondary').hidden = !secondary;
  $('notice-secondary').textContent = secondary || '';
  $('notice-secondary').onclick = onSecondary || null;
  $('notice').hidden = false;
  $('notice-primary').focus();
}

function HideNotice() {
  $('notice').hidden = true;
}

// ---------------------------------------------------------------------------- scoreboard

// One request at a time: the lines of two answers would interleave. The module sends no
// answer at all when it cannot read the score file, so a request is given up after a while.
function AskScoreboard() {
  const now = performance.now();
  if (state.scoreboardAskedAt && now - state.scoreboardAskedAt < 5000) return;
  if (Send(EncodeScoreboard())) state.scoreboardAskedAt = now;
}

function RenderBoard({lines, standing}) {
  const me = state.playerName;
  const list = state.view === 'scoreboard' ? $('lobby-board') : $('board');
  list.replaceChildren(...lines.map((line, i) => {
    const item = document.createElement('li');
    item.className = line.name === me && state.view === 'play' ? 'me' : '';
    const place = document.createElement('span');
    place.className = 'place';
    place.textContent = String(i + 1);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = line.name;
    const score = document.createElement('span');
    score.className = 'score';
    score.textContent = kNumber.format(line.score);
    item.append(place, name, score);
    return item;
  }));
  if (lines.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'No players yet.';
    list.append(empty);
  }
  if (state.view === 'play') {
    $('standing').textContent = standing > 0 ?
        `You are in place ${kNumber.format(standing)}.` :
        lines.some((l) => l.name === me) ? 'You are on the board!' : '';
  } else {
    $('lobby-updated').textContent = `Updated ${new Date().toLocaleTimeString()}`;
  }
}

// The board and the meter, asked at once when the start exchange is done and then every few
// seconds. The first jackpot request also lets the module announce a win that comes after
// it: a board that has not asked yet hears of none.
function StartLobby() {
  state.timers.push(setInterval(RefreshLobby, kLobbyRefreshMs));
}

function RefreshLobby() {
  AskScoreboard();
  AskJackpot();
}

// ---------------------------------------------------------------------------- paytable

function BuildPaytable() {
  const body = $('paytable').tBodies[0];
  body.replaceChildren(...kPaytable.map((rule) => {
    const row = document.createElement('tr');
    const symbols = document.createElement('td');
    symbols.className = 'pt-symbols';
    const shown = rule.line || Array(rule.cherries).fill('cherry');
    for (const s of shown) {
      const box = document.createElement('span');
      box.className = 'pt-symbol';
      box.append(SymbolNode(s, state.images));
      symbols.append(box);
    }
    if (rule.cherries) {
      const any = document.createElement('span');
      any.className = 'pt-any';
      any.textContent = 'any';
      symbols.append(any);
    }
    const pays = document.createElement('td');
    pays.className = 'pt-pays';
    pays.textContent = rule.jackpot ? 'Jackpot' : `× ${rule.pays}`;
    row.title = rule.label || rule.line.map((s) => kSymbolLabels[s]).join(' ');
    row.append(symbols, pays);
    if (rule.jackpot) row.className = 'pt-jackpot';
    return row;
  }));
}

// ---------------------------------------------------------------------------- input

// Whether a key press belongs to the control that has the focus rather than to the machine:
// Space and Enter press a focused button or link, and a field takes every key.
function FocusTakes(event) {
  const target = event.target;
  if (target === $('spin')) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
      target instanceof HTMLSelectElement || target?.isContentEditable) {
    return true;
  }
  const control = target instanceof Element &&
      target.closest('button, a[href], [role="button"], [role="tab"], summary, [tabindex]');
  return Boolean(control) && (event.key === ' ' || event.key === 'Enter');
}

function OnKey(event) {
  if (FocusTakes(event) || event.altKey || event.ctrlKey || event.metaKey) return;
  if (!$('notice').hidden || state.view !== 'play' || document.body.dataset.phase === 'auth') {
    return;
  }
  const key = event.key;
  if (key === ' ' || key === 'Spacebar' || key === 'Enter') {
    event.preventDefault();
    if (!event.repeat) Spin();
  } else if (key === 'ArrowUp' || key === '+' || key === '=') {
    event.preventDefault();
    SetBet(state.bet + 1);
  } else if (key === 'ArrowDown' || key === '-') {
    event.preventDefault();
    SetBet(state.bet - 1);
  } else if (/^[0-9]$/.test(key)) {
    SetBet(key === '0' ? 10 : Number(key));
  } else if (key === 'm' || key === 'M') {
    SetBet(kMaxBet);
  } else if (key === 's' || key === 'S') {
    AskScoreboard();
  }
}

const fairness = new FairnessPanel((note) => Boolean(state.connection?.SendNote(note)));
const historyPanel = new HistoryPanel();
$('auth-form').addEventListener('submit', SubmitAuth);
$('logout').addEventListener('click', DoLogOut);
$('spin').addEventListener('click', Spin);
$('refill').addEventListener('click', Refill);
$('sound').addEventListener('click', () => {
  sounds.SetMuted(!sounds.muted);
  ShowSound();
});
$('bet-down').addEventListener('click', () => SetBet(state.bet - 1));
$('bet-up').addEventListener('click', () => SetBet(state.bet + 1));
$('bet-max').addEventListener('click', () => SetBet(kMaxBet));
$('board-refresh').addEventListener('click', AskScoreboard);
$('banner-close').addEventListener('click', () => {
  $('banner').hidden = true;
});
document.addEventListener('keydown', OnKey, true);
// Space would also press a focused Spin when released; the keydown has already spun.
document.addEventListener('keyup', (event) => {
  if (event.key === ' ' && !FocusTakes(event) && state.view === 'play' &&
      document.body.dataset.phase !== 'auth' && $('notice').hidden) {
    event.preventDefault();
  }
}, true);
// Browsers allow sound only after a gesture of the player's.
for (const kind of ['pointerdown', 'keydown']) {
  document.addEventListener(kind, () => sounds.Unlock(), {capture: true, passive: true});
}

function ShowSound() {
  $('sound').setAttribute('aria-pressed', String(!sounds.muted));
}
ShowSound();

SetAuthMode(false);
Start();
