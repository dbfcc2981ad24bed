// src/lib/core/session.ts
function e(e) {
	let t = Array.isArray(e.candidates) ? e.candidates : [], n = t.find((e) => e.label === "A"), r = t.find((e) => e.label === "B");
	return n && r ? {
		a: n,
		b: r
	} : null;
}
function t(e) {
	return (e.startsWith("?") ? e.slice(1) : e).split("&").find((e) => e.startsWith("token="));
}
function n(e) {
	return t(e)?.slice(6) || null;
}
function r(e, t) {
	return n(e) ?? (t || null);
}
function i(e, t = (e, t) => fetch(e, t)) {
	return (n, r = {}) => {
		if (e === null) return t(n, r);
		let i = new Headers(r.headers);
		return i.set("X-Quellmark-Token", e), t(n, {
			...r,
			headers: i
		});
	};
}
// src/lib/session/persistence.ts
function a(e) {
	try {
		return window.sessionStorage.getItem(e);
	} catch {
		return null;
	}
}
function o(e, t) {
	try {
		return window.sessionStorage.setItem(e, t), !0;
	} catch {
		return !1;
	}
}
var s = "quellmark-compare:token", c = () => a(s), l = (e) => o(s, e), u = {
	A: 0,
	B: 1,
	SRC: 2
};
function d() {
	let e = r(window.location.search, c());
	return {
		token: e,
		kept: e !== null && l(e)
	};
}
var f = 2e3;
function p() {
	let e;
	try {
		e = navigator.mediaDevices?.enumerateDevices?.();
	} catch {
		e = void 0;
	}
	return e ? Promise.race([e.then(() => {}, () => {}), new Promise((e) => setTimeout(e, f))]) : Promise.resolve();
}
async function m(e, t) {
	let n = new AudioContext({ sampleRate: e });
	try {
		await n.audioWorklet.addModule(t);
	} catch (e) {
		throw n.close().catch(() => {}), e;
	}
	return n;
}
function h(t) {
	let n = e(t);
	if (!n) return null;
	let r = [{
		label: "A",
		audio: n.a.audio,
		name: n.a.name
	}, {
		label: "B",
		audio: n.b.audio,
		name: n.b.name
	}];
	return t.source && r.push({
		label: "SRC",
		audio: t.source.audio,
		name: t.source.name
	}), r;
}
function g(t, { token: n, kept: r }) {
	let a = i(n), o = a("/session"), s = new Worker(t.worker, { type: "module" }), c = (e) => m(e, t.worklet), l = p(), d = [], f = null, g = () => {}, _ = new Promise((e) => g = e);
	s.onmessage = (e) => {
		g(), e.data.type !== "started" && (f ? f(e.data) : d.push(e.data));
	};
	let v = !1, y = (e) => {
		if (v) return;
		v = !0;
		let t = {
			type: "open",
			token: n,
			lanes: e.map(({ label: e, audio: t }) => ({
				lane: u[e],
				audio: t
			}))
		};
		s.postMessage(t);
	}, b = o.then((e) => e.ok ? e.json() : null, () => null), x = b.catch(() => null);
	return x.then((e) => {
		let t = e && h(e);
		t && y(t);
	}), {
		fetch: a,
		tokenKept: r,
		response: o,
		document: b,
		worker: s,
		output: l,
		open: y,
		listen(e) {
			f = e;
			for (let t of d.splice(0)) e(t);
		},
		context: x.then(async (t) => {
			let n = t ? e(t)?.a.sample_rate : void 0;
			return n === void 0 || !(n > 0) ? null : (await Promise.race([l, _]), c(n).catch(() => null));
		}),
		makeContext: c
	};
}
// src/boot.ts
window.__quellmarkEarly ??= g({
	worker: new URL(
		/* @vite-ignore */
		"page-worker.js",
		import.meta.url
	).href,
	worklet: new URL(
		/* @vite-ignore */
		"engine-worklet.js",
		import.meta.url
	).href
}, d());
