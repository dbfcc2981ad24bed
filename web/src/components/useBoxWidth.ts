import { useEffect, useRef, useState, type RefObject } from "react";

// A box's width in CSS pixels, measured again whenever it resizes.
export function useBoxWidth<T extends HTMLElement>(): [RefObject<T>, number] {
  const boxRef = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const measure = () => setWidth(box.getBoundingClientRect().width);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  return [boxRef, width];
}
