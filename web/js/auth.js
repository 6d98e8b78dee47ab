// Accounts: the room's sign-up, login, logout and "who am I" requests.

import {IsWindows1252} from './protocol.js';

export const kNameMaxLength = 40;
export const kPasswordMinLength = 6;
export const kPasswordMaxBytes = 1024;

// Checks a name and password before they are sent; returns the problem as a sentence, or ''.
export function CheckCredentials(name, password, signingUp) {
  if (name.length === 0) return 'Enter your name.';
  if (signingUp) {
    if (name.length > kNameMaxLength) return `A name has at most ${kNameMaxLength} characters.`;
    // The module keeps names in the Windows-1252 code page: Zoë and Œuvre fit, Łukasz does not.
    if (/[\x00-\x1f\x7f]/.test(name) || !IsWindows1252(name)) {
      return 'A name may hold letters, digits, spaces and punctuation of Western European languages only.';
    }
    if (/^[ \u00a0]|[ \u00a0]$/.test(name)) return 'A name cannot start or end with a space.';
    if (password.length < kPasswordMinLength) {
      return `A password has at least ${kPasswordMinLength} characters.`;
    }
    if (new TextEncoder().encode(password).length > kPasswordMaxBytes) {
      return 'That password is too long.';
    }
  } else if (password.length === 0) {
    return 'Enter your password.';
  }
  return '';
}

async function Post(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: body ? JSON.stringify(body) : undefined,
      credentials: 'same-origin',
    });
  } catch {
    return {ok: false, error: 'The room could not be reached. Check that it is running.'};
  }
  let data = {};
  try {
    data = await response.json();
  } catch {
    // Some answers carry no JSON body.
  }
  if (response.ok) return {ok: true, player: data};
  const error = data.error || DefaultError(response.status);
  const wait = Number(response.headers.get('Retry-After'));
  return {ok: false, status: response.status,
          error: response.status === 429 && wait > 0 ? WithWait(error, wait) : error};
}

function DefaultError(status) {
  switch (status) {
    case 401: return 'Wrong name or password.';
    case 403: return 'Sign-up is closed in this room.';
    case 409: return 'That name is taken.';
    case 429: return 'Too many tries. Wait a moment and try again.';
    default: return `The room answered with an error (${status}).`;
  }
}

// "Too many failed logins, try again later" with a Retry-After of 8: "Too many failed logins:
// try again in 8 seconds".
export function WithWait(error, seconds) {
  const s = Math.ceil(seconds);
  const what = error.replace(/[,.]?\s*try again.*$/i, '');
  return `${what}: try again in ${s} second${s === 1 ? '' : 's'}`;
}

export function SignUp(name, password) {
  return Post('/api/signup', {name, password});
}

export function LogIn(name, password) {
  return Post('/api/login', {name, password});
}

export function LogOut() {
  return Post('/api/logout');
}

// The signed-in player {id, name}, or null; `unreachable` when the room did not answer, so
// that a room being down is not taken for a session that has ended.
export async function WhoAmI() {
  try {
    const response = await fetch('/api/me', {credentials: 'same-origin'});
    if (response.ok) return {player: await response.json(), unreachable: false};
    return {player: null, unreachable: response.status >= 500};
  } catch {
    return {player: null, unreachable: true};
  }
}

// The room's own texts are phrases ("That name is taken"); shown to the player they end
// like the page's sentences.
export function Sentence(text) {
  return text && !/[.!?…]$/.test(text) ? `${text}.` : text;
}
