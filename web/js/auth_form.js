// The login and sign-up form: its two tabs, the check of what was typed, and the request it
// sends (the requests themselves are in auth.js).

import {CheckCredentials, LogIn, Sentence, SignUp} from './auth.js';
import {Tabs} from './tabs.js';

const $ = (id) => document.getElementById(id);

export class AuthForm {
  // `phases` shows the form; `onEnter(player)` is told of a player who has logged in or
  // signed up.
  constructor(phases, onEnter) {
    this.phases = phases;
    this.onEnter = onEnter;
    this.signingUp = false;
    this.tabs = new Tabs($('auth-tabs'), (index) => this.SetMode(index === 1));
    $('auth-form').addEventListener('submit', (event) => this.Submit(event));
  }

  // The lead line of a page opened as the lobby board.
  ForLobby() {
    $('auth-lead').textContent = 'The lobby board: log in to show the top ten and the jackpot.';
  }

  Show(message) {
    this.phases.Set('auth');
    this.ShowError(message);
    $('auth-name').focus();
  }

  ShowError(message) {
    $('auth-error').textContent = Sentence(message);
    $('auth-error').hidden = !message;
  }

  SetMode(signUp) {
    this.signingUp = signUp;
    this.tabs.Select(signUp ? 1 : 0);
    $('auth-submit').textContent = this.SubmitLabel();
    $('auth-password').autocomplete = signUp ? 'new-password' : 'current-password';
    $('auth-hint').textContent = signUp ?
        'A name of 1 to 40 characters; a password of at least 6.' :
        'New here? Choose “Sign up”.';
    this.ShowError('');
  }

  SubmitLabel() {
    return this.signingUp ? 'Create my account' : 'Log in';
  }

  async Submit(event) {
    event.preventDefault();
    const name = $('auth-name').value;
    const password = $('auth-password').value;
    const signingUp = this.signingUp;
    const problem = CheckCredentials(name, password, signingUp);
    if (problem) {
      this.ShowError(problem);
      return;
    }
    // The room answers a failed login late, and later after repeated failures.
    $('auth-submit').disabled = true;
    $('auth-submit').textContent = signingUp ? 'Creating your account…' : 'Checking…';
    const answer = signingUp ? await SignUp(name, password) : await LogIn(name, password);
    $('auth-submit').disabled = false;
    $('auth-submit').textContent = this.SubmitLabel();
    if (!answer.ok) {
      this.ShowError(answer.error);
      return;
    }
    $('auth-password').value = '';
    this.onEnter(answer.player);
  }
}
