// The lab's controls, which the page's code puts on the guide's page: the
// page that a handout carries was made when the handout was, and the lab's
// folder is the same for handouts of every age, so the guide's page holds
// only the lab's heading, its status and a placeholder for the controls
// (.lab-controls), and a new control needs nothing of the handout. A guide's
// page from before the placeholder has the controls of its own day after
// the status: they give way to these.
const MARKUP = `<button class="lab-start" type="button" hidden>Start the lab</button>
<button class="lab-take" type="button" hidden>Take the lab over in this tab</button>
<progress hidden aria-label="Loading the lab"></progress>
<p class="lab-reader"><label><input type="checkbox"> Screen reader mode (the terminal's output is read out)</label></p>
<div class="lab-terminal" hidden></div>
<p class="lab-keys" id="lab-keys">Copy: select, then Ctrl+Shift+C. Paste: Ctrl+V or Ctrl+Shift+V. To leave the terminal
with the keyboard: Escape, then Tab.</p>
<div class="lab-work" hidden>
<button class="lab-save" type="button" disabled>Save my work</button>
<button class="lab-handin" type="button">Hand in</button>
<label class="lab-load">Load my work <input type="file" accept=".tar,.tar.gz,.tgz,application/x-tar,application/gzip"></label>
<button class="lab-afresh" type="button">Start afresh</button>
</div>`;

// The controls in BOX (the lab's aside), in the order that the keyboard
// reaches them, by their job.
export function controls(box) {
    const made = document.createElement("template");
    made.innerHTML = MARKUP;
    const placeholder = box.querySelector(".lab-controls");
    if (placeholder) {
        placeholder.replaceWith(made.content);
    } else {
        const status = box.querySelector(".lab-status");
        while (status.nextSibling) status.nextSibling.remove();
        status.after(made.content);
    }
    const one = (selector) => box.querySelector(selector);
    return {
        start: one(".lab-start"), take: one(".lab-take"), progress: one("progress"), reader: one(".lab-reader input"),
        screen: one(".lab-terminal"), work: one(".lab-work"), save: one(".lab-save"), handIn: one(".lab-handin"),
        load: one(".lab-load input"), afresh: one(".lab-afresh"),
    };
}
