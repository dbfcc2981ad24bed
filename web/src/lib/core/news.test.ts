import { describe, expect, it } from "vitest";
import { News } from "./news";

describe("News", () => {
  it("tells each subscriber of its own news, with its arguments, until it unsubscribes", () => {
    const news = new News<{ failure: [string]; moved: [] }>();
    const heard: string[] = [];
    const onFailure = (text: string) => heard.push(`failure ${text}`);
    news.on("failure", onFailure);
    news.on("moved", () => heard.push("moved"));
    news.tell("failure", "lane B");
    news.tell("moved");
    news.off("failure", onFailure);
    news.tell("failure", "lane A");
    expect(heard).toEqual(["failure lane B", "moved"]);
  });

  it("lets a listener unsubscribe itself while the news is told", () => {
    const news = new News<{ ended: [] }>();
    let first = 0;
    let second = 0;
    const once = () => {
      first++;
      news.off("ended", once);
    };
    news.on("ended", once);
    news.on("ended", () => second++);
    news.tell("ended");
    news.tell("ended");
    expect([first, second]).toEqual([1, 2]);
  });
});
