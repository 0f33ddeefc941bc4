#!/bin/bash
# The learner's guide as a web page, in a real browser (headless Chromium):
# it renders, it runs no script but the lab's two (the script of the
# handout's files beside it, as the lab's contract names it, and
# ../lab/lab.js, here missing, so that the page stays the guide alone),
# every hint is closed until its summary is clicked, and it fits a phone's
# width. Leaves a screenshot.
#   guide-page.sh PAGE SCREENSHOT
. "$(dirname "$0")/common.sh"
page=$(realpath "$1") screenshot=$2
[[ -f $page ]] || fail "no page: $1"
browser=$(command -v chromium || command -v chromium-browser || command -v google-chrome) ||
    fail "no Chromium found (apt-get install chromium)"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile")
((EUID == 0)) && flags+=(--no-sandbox) # Chromium's sandbox will not start as root

# A page of the test's own holds the guide in a phone-wide frame and in a
# desktop-wide one, and reports what the browser rendered of it: with every
# hint open, no command block may be wider than its frame, as a block cut
# off with no sign of the rest would be.
cat >"$work/harness.html" <<EOF2
<!DOCTYPE html>
<html><body>
<iframe src="file://$page" style="width: 390px; height: 800px; border: 0"></iframe>
<iframe src="file://$page" style="width: 1280px; height: 800px; border: 0"></iframe>
<pre id="out">not loaded</pre>
<script>
window.onload = () => {
    const frame = document.querySelector('iframe');
    const doc = frame.contentDocument, out = [];
    out.push('scripts ' + [...doc.querySelectorAll('script')].map(s => s.getAttribute('src')).join(' '));
    out.push('loaded ' + frame.contentWindow.performance.getEntriesByType('resource').length);
    for (const hint of doc.querySelectorAll('details')) {
        const summary = hint.querySelector('summary');
        const body = [...hint.children].filter(child => child !== summary);
        const closed = !hint.open && body.length > 0 && body.every(child => !child.checkVisibility());
        summary.click();
        const opens = hint.open && body.every(child => child.checkVisibility());
        out.push(summary.textContent + ': ' + (closed ? 'closed' : 'shown') + ', ' + (opens ? 'opens' : 'stays shut'));
    }
    const root = doc.documentElement;
    out.push('wider than a phone ' + (root.scrollWidth > root.clientWidth ? 'yes' : 'no'));
    for (const each of document.querySelectorAll('iframe')) {
        const blocks = [...each.contentDocument.querySelectorAll('details')].forEach(d => d.open = true);
        const cut = [...each.contentDocument.querySelectorAll('pre')].filter(pre => pre.scrollWidth > pre.clientWidth);
        out.push('blocks cut at ' + each.style.width + ' ' + cut.length);
    }
    document.getElementById('out').textContent = out.join('\n');
};
</script>
</body></html>
EOF2
timeout 60 "$browser" "${flags[@]}" --allow-file-access-from-files --virtual-time-budget=5000 \
    --dump-dom "file://$work/harness.html" >"$work/dom" 2>"$work/browser.log" ||
    { cat "$work/browser.log"; fail "Chromium failed on the page"; }
report=$(python3 -c 'import html, re, sys
m = re.search(r"<pre id=\"out\">(.*?)</pre>", open(sys.argv[1]).read(), re.S)
print(html.unescape(m.group(1)) if m else "no report")' "$work/dom")
expected="scripts $(contract files_script) ../lab/lab.js
loaded 0"
for program in $(programs); do
    for hint in 1 2 3 4 5; do
        expected+=$'\n'"$program, hint $hint: closed, opens"
    done
done
expected+=$'\n'"wider than a phone no"$'\n'"blocks cut at 390px 0"$'\n'"blocks cut at 1280px 0"
[[ $report == "$expected" ]] || fail "the page in Chromium:"$'\n'"$report"$'\n'"expected:"$'\n'"$expected"

rm -f "$screenshot"
timeout 60 "$browser" "${flags[@]}" --hide-scrollbars --window-size=390,6000 \
    --screenshot="$(realpath -m "$screenshot")" "file://$page" >"$work/browser.log" 2>&1 ||
    { cat "$work/browser.log"; fail "Chromium took no screenshot"; }
[[ -s $screenshot ]] || fail "no screenshot in $screenshot"
echo "screenshot: $screenshot"
