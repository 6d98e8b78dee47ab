// The page's wiring: it makes the parts (the login form, the visit to the room, the machine,
// the panels, the scoreboard, the jackpot meter, the notices) and joins what each tells to the
// parts that act on it. The room draws and saves every spin; the page shows what it decided.
// The module keeps the credits, the jackpot and the board.

import {LogOut, WhoAmI} from './auth.js';
import {AuthForm} from './auth_form.js';
import {Autoplay} from './autoplay.js';
import {Celebration} from './celebrate.js';
import {FileCache} from './download.js';
import {FairnessPanel} from './fairness_panel.js';
import {kMaxBet, SetRules} from './game.js';
import {HistoryPanel} from './history_panel.js';
import {JackpotMeter} from './jackpot.js';
import {BindKeys} from './keys.js';
import {Machine} from './machine.js';
import {Notices} from './notices.js';
import {Credits} from './outcome.js';
import {OutcomeView} from './outcome_view.js';
import {ForgetPlayer, KeepPageFiles, KnownPlayer, RememberPlayer} from './page_files.js';
import {ShowPaytable, ShowReturnAt} from './paytable_panel.js';
import {Phases} from './phases.js';
import {ReelPictures} from './pictures.js';
import {PresencePanel} from './presence.js';
import {
  ReplyEject, ReplyJackpot, ReplyJackpotWon, ReplyPlayerScore, ReplyScoreboardLine,
  ReplyScoreboardMode,
} from './protocol.js';
import {ReelView} from './reels.js';
import {Scoreboard, ShowBoard} from './scoreboard.js';
import {BindSoundSwitch, Sounds} from './sound.js';
import {kUnreachable, Visit} from './visit.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');

const params = new URLSearchParams(location.search);
const phases = new Phases(params.get('view') === 'scoreboard' ? 'scoreboard' : 'play',
                          () => machine.UpdateControls());
const notices = new Notices();
const sounds = new Sounds();
const reels = new ReelView($('reels'));
const celebration = new Celebration($('celebration'), () => {
  const r = $('reels').getBoundingClientRect();
  return {x: r.left + r.width / 2, y: r.top + r.height / 2};
});
const pictures = new ReelPictures(notices);
const historyPanel = new HistoryPanel();
const presence = new PresencePanel();
// The name the module knows the player by, from its start exchange.
let playerName = '';
// The announcement of this player's own jackpot, kept until the reels land on it.
let ownWin = '';

const machine = new Machine({
  reels,
  outcome: new OutcomeView(reels, celebration, sounds),
  sounds,
  playing: () => phases.playing,
  // A result that lands behind a dialog waits for it to close.
  held: () => notices.dialogOpen,
  ask: (note) => visit.Ask(note),
  onSpun: (answer) => {
    if (answer.jackpotWon) jackpot.Ask();
    // The room told every page of this player's win as the reels began to land.
    if (answer.jackpotWon && ownWin) notices.Banner(ownWin);
    ownWin = '';
    BalanceMoved();
    historyPanel.Changed();
  },
  onRefilled: () => {
    BalanceMoved();
    historyPanel.Changed();
  },
});

notices.onDialogClosed = () => machine.ShowHeld();
const autoplay = new Autoplay(machine, (text) => notices.Toast(text));

const visit = new Visit({
  phases,
  notices,
  machine,
  // The reel pictures between visits, when the browser keeps a cache for the page.
  fileCache: new FileCache(),
  handlers: {
    onWelcome: OnWelcome,
    onMessage: OnMessage,
    onNote: OnNote,
    onCredited: OnCredited,
    onRoomError: (text) => notices.Toast(text),
  },
  onEnter: (player) => {
    machine.Reset();
    scoreboard.Reset();
    presence.Reset();
    $('who-name').textContent = player.name;
  },
  onLogOut: LogOutAndShowForm,
  onSessionEnded: () => {
    ForgetPlayer();
    form.SetMode(false);
    form.Show('Your session has ended. Log in again.');
  },
});

const send = (bytes) => visit.Send(bytes);
const jackpot = new JackpotMeter(send, ShowReturnAt);
const scoreboard = new Scoreboard(send, (board) => {
  if (phases.playing) {
    ShowBoard(board, {list: $('board'), me: playerName, standingLine: $('standing')});
  } else {
    ShowBoard(board, {list: $('lobby-board'), updatedLine: $('lobby-updated')});
  }
}, undefined, () => (phases.playing && playerName ? {name: playerName, credits: machine.credits} : null));

// The player's balance changed: the own row follows it, and a player off the board asks the
// module for its place.
function BalanceMoved() {
  scoreboard.OnBalance();
  if (scoreboard.offBoard) scoreboard.Ask();
}

// A jackpot won in any room on the data directory, told by the room to every page at once.
function OnJackpotWon(note) {
  if (typeof note.winner !== 'string' || !Number.isInteger(note.amount)) return;
  const amount = `${kNumber.format(note.amount)} credits`;
  if (phases.playing && note.winner === visit.player?.name) {
    ownWin = `You won the Quorbel Jackpot of ${amount}!`;
    // The answer follows the note; the banner waits for the reels to land.
    if (!machine.spinning) notices.Banner(ownWin);
    return;
  }
  notices.Banner(`${note.winner} just won the Quorbel Jackpot of ${amount}!`);
}
const fairness = new FairnessPanel((note) => visit.SendNote(note));
const form = new AuthForm(phases, (player) => visit.Enter(player));

// The rules come with every welcome; the machine is drawn from them.
// The welcome also carries the account's last spin, shown by a page that has shown none, and
// when its next refill is possible.
function OnWelcome(note) {
  if (note.player && Number.isSafeInteger(note.player.id) && typeof note.player.name === 'string') {
    RememberPlayer(note.player);
    // The session is the room's word on who plays, whoever this browser remembered.
    if (visit.player?.id !== note.player.id || visit.player?.name !== note.player.name) {
      visit.player = {id: note.player.id, name: note.player.name};
      $('who-name').textContent = note.player.name;
    }
  }
  if (phases.playing) fairness.OnWelcome(note);
  if (Number.isSafeInteger(note.player?.id)) machine.ForPlayer(note.player.id);
  if (!SetRules(note.rules)) return;
  ShowPaytable(pictures.images);
  ShowReturnAt(note.rules.meter);
  machine.TakeRules();
  const refill = note.last?.refill;
  if (refill && 'nextAt' in refill) {
    machine.SetRefillAt(refill.nextAt === null ? Infinity : Number(refill.nextAt) * 1000 || 0);
  }
  if (phases.playing) machine.ShowLast(note.last?.spin);
}

// The room's notes besides the welcome: who plays, how long an eject keeps this player out,
// and the seed pairs' notes for the fairness panel.
function OnNote(note) {
  if (note.type === 'presence') {
    const others = presence.Take(note, visit.player?.name).filter((n) => n !== visit.player?.name);
    if (others.length && phases.playing) notices.Toast(`${others.join(', ')} joined the room.`);
  } else if (note.type === 'board') {
    // The top ten and the jackpot, pushed by the room whenever they change.
    scoreboard.TakeNote(note);
    if (Number.isInteger(note.jackpot)) jackpot.Set(note.jackpot);
  } else if (note.type === 'jackpotWon') {
    OnJackpotWon(note);
  } else if (note.type === 'ejected') {
    visit.OnEjectNote(note);
  } else if (phases.playing) {
    fairness.OnNote(note);
  }
}

// The operator changed the balance by hand.
function OnCredited(note) {
  if (!Number.isInteger(note.credits)) return;
  historyPanel.Changed();
  machine.SetCredits(note.credits);
  BalanceMoved();
  machine.UpdateControls();
  const change = Number(note.change) || 0;
  notices.Toast(change >= 0
    ? `The room added ${Credits(change)} to your balance.`
    : `The room took ${Credits(-change)} from your balance.`);
}

function OnMessage(message) {
  if (visit.downloader && visit.downloader.Handle(message)) return;
  switch (message.kind) {
    case ReplyPlayerScore:
      if (!message.malformed) OnPlayerScore(message);
      break;
    case ReplyJackpot:
      if (!message.malformed) jackpot.Set(message.jackpot);
      break;
    case ReplyJackpotWon:
      // The room's own note ({"type":"jackpotWon"}) tells every page of every win at once,
      // with the amount; the module's later word of it would say it again.
      break;
    case ReplyScoreboardLine:
      scoreboard.Handle(message);
      break;
    case ReplyScoreboardMode:
      phases.BecomeLobby();
      break;
    case ReplyEject:
      visit.OnEjected();
      break;
    default:
      break;
  }
}

// The start exchange: the stored credits, and whether the player is new. Only after it do
// the downloads begin, since the module makes this exchange only while no file command has
// arrived.
function OnPlayerScore(message) {
  const first = machine.credits === null;
  machine.SetCredits(message.credits);
  playerName = message.playerName;
  if (!first) return;
  if (phases.lobby) {
    phases.Set('ready');
    RefreshLobby();
    return;
  }
  if (message.newPlayer) {
    notices.Toast(`Welcome to Quorbel Slots, ${message.playerName}! ` +
                  `The house starts you with ${Credits(message.credits)}.`);
  } else {
    notices.Toast(`Welcome back, ${message.playerName}.`);
  }
  // The first values at once; then the room pushes the board and the jackpot as they change.
  jackpot.Ask();
  scoreboard.Ask();
  if (pictures.loaded) visit.Ready();
  else LoadPictures();
}

async function LoadPictures() {
  phases.Set('loading');
  const downloader = visit.downloader;
  if (!await pictures.Load(downloader, () => downloader === visit.downloader)) return;
  if (pictures.loaded) {
    reels.SetImages(pictures.images);
    ShowPaytable(pictures.images);
  }
  visit.Ready();
}


// The lobby board asks for the board and the meter once the start exchange is done; the
// room pushes them from then on.
function RefreshLobby() {
  scoreboard.Ask();
  jackpot.Ask();
}

async function LogOutAndShowForm() {
  autoplay.Stop('');
  ForgetPlayer();
  visit.Leave();
  await LogOut();
  historyPanel.Clear();
  visit.Forget();
  notices.HideDialog();
  notices.HideAnnouncements();
  form.SetMode(false);
  form.Show('');
}

async function Start() {
  if (phases.lobby) form.ForLobby();
  // A player who played here before goes straight to the room: the game socket asks for the
  // session itself, and one it refuses brings the question of who is signed in.
  const known = KnownPlayer();
  if (known) {
    visit.Enter(known, {unconfirmed: true});
    return;
  }
  const {player, unreachable} = await WhoAmI();
  if (player) visit.Enter(player);
  else form.Show(unreachable ? kUnreachable : '');
}

$('logout').addEventListener('click', LogOutAndShowForm);
$('spin').addEventListener('click', () => machine.Spin());
$('refill').addEventListener('click', () => machine.Refill());
$('bet-down').addEventListener('click', () => machine.SetBet(machine.bet - 1));
$('bet-up').addEventListener('click', () => machine.SetBet(machine.bet + 1));
$('bet-max').addEventListener('click', () => machine.SetBet(kMaxBet));
$('board-refresh').addEventListener('click', () => scoreboard.Ask());
BindKeys({
  active: () => !notices.dialogOpen && phases.playing && phases.phase !== 'auth',
  machine,
  askBoard: () => scoreboard.Ask(),
});
BindSoundSwitch($('sound'), sounds);

form.SetMode(false);
Start();
// The page's files for the next visit, once this one has them all.
if (document.readyState === 'complete') KeepPageFiles();
else addEventListener('load', () => KeepPageFiles());
