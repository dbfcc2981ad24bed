// What the page does to the document around the workbench: its colours at
// the window's edges, the top block that sticks while it fits, and where
// focus may rest after a pointer press.

import { useEffect, useRef, useState, type RefObject } from "react";

// The page's own colours reach the window's edges.
export function usePageColours(): void {
  useEffect(() => {
    document.body.style.margin = "0";
    document.body.style.background = "#0a0a0a";
  }, []);
}

// The top block stays in view only while it takes at most half the
// window (a long ABX run or a short window makes it taller); otherwise it
// scrolls away with the page, so the notes and the verdict stay reachable.
export function useStickyTop(): { topRef: RefObject<HTMLDivElement>; sticks: boolean } {
  const topRef = useRef<HTMLDivElement>(null);
  const [sticks, setSticks] = useState(true);
  useEffect(() => {
    const top = topRef.current;
    if (!top) return;
    const fit = () => {
      const height = top.getBoundingClientRect().height;
      const fits = height <= window.innerHeight / 2;
      setSticks(fits);
      // A sticking block would hide rows that the ledger scrolls into view.
      document.documentElement.style.scrollPaddingTop = fits ? `${height + 8}px` : "";
    };
    const observer = new ResizeObserver(fit);
    observer.observe(top);
    window.addEventListener("resize", fit);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", fit);
    };
  }, []);
  return { topRef, sticks };
}

// A pointer click leaves focus on the button (or the element in the role of
// one, like a lane's label area) or checkbox it pressed, where Space and
// Enter would press it again instead of reaching the shortcuts.
// The focus is refused at the press and dropped again within the click's
// own dispatch (a label's click focuses its checkbox), never later, so a
// key pressed right after the click always reaches the shortcuts.
// Focus moved by the keyboard (Tab) stays, so Enter and Space press it.
export function useFocusPolicy(): void {
  useEffect(() => {
    // Inside a dialog the shortcuts are off anyway, and the focus must stay in it.
    const outsideDialog = (element: Element) => !element.closest('[aria-modal="true"]');
    const control = (target: EventTarget | null) =>
      target instanceof Element ? target.closest('button, [role="button"], input[type="checkbox"], label') : null;
    const press = (event: MouseEvent) => {
      const pressed = control(event.target);
      if (!pressed || !outsideDialog(pressed)) return;
      event.preventDefault();
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused !== document.body && outsideDialog(focused)) focused.blur();
    };
    const release = (event: MouseEvent) => {
      if (event.detail === 0) return;
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused.matches('button, [role="button"], input[type="checkbox"]') && outsideDialog(focused)) {
        focused.blur();
      }
    };
    document.addEventListener("mousedown", press);
    document.addEventListener("click", release);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("click", release);
    };
  }, []);
}
