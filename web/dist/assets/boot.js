// src/lib/core/session.ts
function e(e) {
	let t = Array.isArray(e.candidates) ? e.candidates : [], n = t.find((e) => e.label === "A"), r = t.find((e) => e.label === "B");
	return n && r ? {
		a: n,
		b: r
	} : null;
}
// src/audio/earlyStart.ts
var t = {
	A: 0,
	B: 1,
	SRC: 2
}, n = 2e3;
function r() {
	let e;
	try {
		e = navigator.mediaDevices?.enumerateDevices?.();
	} catch {
		e = void 0;
	}
	return e ? Promise.race([e.then(() => {}, () => {}), new Promise((e) => setTimeout(e, n))]) : Promise.resolve();
}
async function i(e, t) {
	let n = new AudioContext({ sampleRate: e });
	try {
		await n.audioWorklet.addModule(t);
	} catch (e) {
		throw n.close().catch(() => {}), e;
	}
	return n;
}
function a(t) {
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
function o(n) {
	let o = fetch("/session"), s = new Worker(n.worker, { type: "module" }), c = (e) => i(e, n.worklet), l = r(), u = [], d = null, f = () => {}, p = new Promise((e) => f = e);
	s.onmessage = (e) => {
		f(), e.data.type !== "started" && (d ? d(e.data) : u.push(e.data));
	};
	let m = !1, h = (e) => {
		if (m) return;
		m = !0;
		let n = {
			type: "open",
			lanes: e.map(({ label: e, audio: n }) => ({
				lane: t[e],
				audio: n
			}))
		};
		s.postMessage(n);
	}, g = o.then((e) => e.ok ? e.json() : null, () => null), _ = g.catch(() => null);
	return _.then((e) => {
		let t = e && a(e);
		t && h(t);
	}), {
		response: o,
		document: g,
		worker: s,
		output: l,
		open: h,
		listen(e) {
			d = e;
			for (let t of u.splice(0)) e(t);
		},
		context: _.then(async (t) => {
			let n = t ? e(t)?.a.sample_rate : void 0;
			return n === void 0 || !(n > 0) ? null : (await Promise.race([l, p]), c(n).catch(() => null));
		}),
		makeContext: c
	};
}
// src/boot.ts
window.__quellmarkEarly ??= o({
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
});
