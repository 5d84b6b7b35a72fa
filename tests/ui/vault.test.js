// The Vault tab's words without the DOM: ages and time left, each row's words, what the password
// panels say for each answer and which new passwords are refused before any host call.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  ageText, changeProblem, displayOrder, entryWords, latestOnly, newPasswordProblem, timeLeftText, unlockProblem,
  vaultCount,
} from "../../ui/src/drawer/tabs/vault.js";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const at = (seconds) => new Date(NOW + seconds * 1000).toISOString();

describe("ages and time left", () => {
  const ages = [
    [-30, "just now"], [59, "just now"], [60, "1m ago"], [3599, "59m ago"], [3600, "1h ago"],
    [86399, "23h ago"], [86400, "1d ago"], [10 * 86400 + 5, "10d ago"],
  ];
  for (const [secondsAgo, expected] of ages) {
    it(`${secondsAgo} s ago reads "${expected}"`, () => assert.equal(ageText(at(-secondsAgo), NOW), expected));
  }
  it("an unreadable time reads just now", () => assert.equal(ageText("yesterday", NOW), "just now"));

  const left = [
    [20, "in 1 min"], [-600, "in 1 min"], [29 * 60, "in 29 min"], [59 * 60 + 29, "in 59 min"], [60 * 60, "in 1 h"],
    [90 * 60, "in 2 h"], [47 * 3600, "in 47 h"], [48 * 3600, "in 2 days"], [7 * 86400, "in 7 days"],
  ];
  for (const [secondsLeft, expected] of left) {
    it(`${secondsLeft} s left reads "${expected}"`, () => assert.equal(timeLeftText(at(secondsLeft), NOW), expected));
  }
  it("an unreadable expiry has no time left", () => assert.equal(timeLeftText("soon", NOW), null));
});

describe("rows", () => {
  const cases = [
    ["a labelled card", { kind: "card", cardLabel: "Work", brand: "Visa", last4: "1111" },
      { title: "Work", own: true, ownDetail: true, detail: "Visa ·· 1111", name: "Work card, Visa ending 1111. Return pastes its number." }],
    ["a card without a label", { kind: "card", brand: "Mastercard", last4: "4444" },
      { title: "Card", own: false, ownDetail: true, detail: "Mastercard ·· 4444", name: " card, Mastercard ending 4444. Return pastes its number." }],
    ["a card sealed elsewhere", { kind: "card", cardLabel: "Old", brand: "Visa", last4: "0004", elsewhere: true },
      { title: "Old", own: true, ownDetail: false, detail: "Sealed on another device", name: "Old card, Visa ending 0004. Return pastes its number." }],
    ["a secret with source and expiry", { kind: "secret", label: "API key", source: "Terminal", ts: at(-7200), expires: at(20) },
      { title: "API key", own: false, detail: "from Terminal · 2h ago · deletes itself in 1 min", from: "from Terminal", name: "API key, vaulted. Return pastes it." }],
    ["a secret without label or source", { kind: "secret", ts: at(-5) },
      { title: "Secret", own: false, detail: "just now", name: "Secret, vaulted. Return pastes it." }],
    ["a secret sealed elsewhere", { kind: "secret", label: "Token", source: "Firefox", ts: at(-5), expires: at(600), elsewhere: true },
      { title: "Token", own: false, detail: "Sealed on another device", name: "Token, vaulted. Return pastes it." }],
  ];
  for (const [name, entry, expected] of cases) {
    it(name, () => assert.deepEqual(entryWords(entry, NOW), expected));
  }

  it("cards come first, then secrets, each in the host's order; other kinds are left out", () => {
    const entries = [{ id: "s1", kind: "secret" }, { id: "c1", kind: "card" }, { id: "x", kind: "note" }, { id: "s2", kind: "secret" }, { id: "c2", kind: "card" }];
    assert.deepEqual(displayOrder(entries).map((e) => e.id), ["c1", "c2", "s1", "s2"]);
    assert.deepEqual(displayOrder(null), []);
  });

  it("the count line", () => {
    assert.equal(vaultCount({ setUp: false }, []), "No password yet");
    assert.equal(vaultCount({ setUp: true }, [{ kind: "card" }, { kind: "secret" }, { kind: "secret" }]), "1 card · 2 secrets");
  });
});

describe("password panels", () => {
  const unlock = [
    ["paused with its wait", { result: "paused", wait: 12 }, "Too many wrong passwords. Try again in 12 seconds."],
    ["paused without a wait", { result: "paused" }, "Too many wrong passwords. Try again in 30 seconds."],
    ["none", { result: "none" }, "This Vault has no password yet."],
    ["wrong", { result: "wrong" }, "That is not the Vault password."],
    ["an unknown answer", {}, "That is not the Vault password."],
  ];
  for (const [name, answer, expected] of unlock) {
    it(`unlock, ${name}`, () => assert.equal(unlockProblem(answer), expected));
  }

  const change = [
    ["wrong", { result: "wrong" }, "The current password is not right."],
    ["paused", { result: "paused", wait: 45 }, "Too many wrong passwords. Try again in 45 seconds."],
    ["paused without a wait", { result: "paused" }, "Too many wrong passwords. Try again in 30 seconds."],
    ["no Vault", { result: "none" }, "This Vault has no password yet."],
    ["another code", { result: "short" }, "Use at least 8 characters."],
    ["the host failed to store it", { result: "failed" },
      "The password could not be changed. The old one still opens the Vault."],
  ];
  for (const [name, answer, expected] of change) {
    it(`change, ${name}`, () => assert.equal(changeProblem(answer), expected));
  }

  const fresh = [
    ["7 code points, one an emoji (8 UTF-16 units)", "abcdef\u{1F510}", "abcdef\u{1F510}", "Use at least 8 characters."],
    ["8 code points with an emoji", "abcdefg\u{1F510}", "abcdefg\u{1F510}", null],
    ["two different entries", "correct horse", "correct horsE", "The two passwords are not the same."],
    ["short and different: the length first", "short", "other", "Use at least 8 characters."],
  ];
  for (const [name, password, again, expected] of fresh) {
    it(`new password, ${name}`, () => assert.equal(newPasswordProblem(password, again), expected));
  }
});

describe("card formatting", () => {
  it("an answer overtaken by a newer ask is dropped, whatever order they arrive in", async () => {
    const pending = [];
    const ask = latestOnly((typed) => new Promise((resolve) => pending.push(() => resolve(`tidied ${typed}`))));
    const first = ask("4111");
    const second = ask("4111 1");
    pending[1]();
    pending[0]();
    assert.deepEqual(await Promise.all([first, second]), [null, "tidied 4111 1"]);
    const third = ask("4111 11");
    pending[2]();
    assert.equal(await third, "tidied 4111 11");
  });
});
