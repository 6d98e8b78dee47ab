// The operator's API under /api/operator/: JSON in, JSON out, on the page's own origin (the
// browser names it in every request, which the room checks before it acts).
export async function Get(path) {
  const res = await fetch(`/api/operator/${path}`, {credentials: 'same-origin'});
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(body.error || `${res.status}`);
  return body;
}

// Resolves with {ok, message, ...} for an action the room took or refused; throws when the
// request itself was refused.
export async function Post(path, body) {
  const res = await fetch(`/api/operator/${path}`, {
    method: 'POST',
    credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body),
  });
  const answer = await res.json().catch(() => ({}));
  if (!res.ok && answer.ok === undefined) throw new Error(answer.error || `${res.status}`);
  return answer;
}
