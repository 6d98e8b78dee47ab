// Who is in the room, as the room's presence notes say: a full list when the page enters,
// then the changes since the last note.

const $ = (id) => document.getElementById(id);

// The names after `note`, given those known before it (null before the first list):
// {names, arrived}, or null when the note changes nothing that is known. A change lists its
// departures first, then its arrivals, which go at the end in their order.
export function MergePresence(present, note) {
  if (Array.isArray(note.names)) return {names: note.names.map(String), arrived: []};
  if (!present) return null;
  const left = new Set(Array.isArray(note.left) ? note.left.map(String) : []);
  const joined = Array.isArray(note.joined) ? note.joined.map(String) : [];
  const names = present.filter((n) => !left.has(n));
  const held = new Set(names);
  const arrived = joined.filter((n) => !held.has(n));
  names.push(...arrived);
  return {names, arrived};
}

export class PresencePanel {
  constructor() {
    this.present = null;
  }

  // A new connection: nothing is known until the room's first list.
  Reset() {
    this.present = null;
  }

  // Takes one presence note and shows the list, `me` marked; returns the names that arrived.
  Take(note, me) {
    const merged = MergePresence(this.present, note);
    if (!merged) return [];
    this.present = merged.names;
    $('present-panel').hidden = false;
    $('present').replaceChildren(...merged.names.map((name) => {
      const item = document.createElement('li');
      item.textContent = name;
      if (name === me) item.className = 'me';
      return item;
    }));
    return merged.arrived;
  }
}
