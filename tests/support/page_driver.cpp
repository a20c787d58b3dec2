/*
 * A child program is driven over its standard input and output, with one JSON object per line in
 * each direction. start() spawns it and repeats a small script until the page answers; after that,
 * run() sends a numbered request and reads lines until the answer with the same number arrives.
 * stop() closes the input and waits for the exit. Requests go out one at a time, because run()
 * itself waits for its answer and shares one read buffer and one counter with every other call.
 */
#include "support/page_driver.h"

#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace velkar::test {

namespace {

    constexpr char const* IDENTIFIER = "br.com.velkar.app";

    // A file that cannot be opened gives empty text.
    std::string read_file(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

}

// This text is put in front of every script, so its names are local to that run and a script
// cannot declare them again at its top level. until() tries its condition every 50 ms and treats
// an exception in it as "not yet", which lets conditions touch elements that do not exist so far.
// setField() calls the prototype's value setter, because frameworks such as React put their own on
// the element and would otherwise miss the change.
char const* const PAGE_HELPERS = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, fn, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    let v = null;
    try { v = fn(); } catch (e) { v = null; }
    if (v) return v;
    if (Date.now() > end) throw new Error('esperou demais por: ' + what + ' (tela: ' + location.hash + ')');
    await sleep(50);
  }
};
const norm = (s) => (s ?? '').replace(/\s+/g, ' ').trim();
const all = (sel) => [...document.querySelectorAll(sel)];
const byText = (sel, text) => all(sel).find((e) => norm(e.textContent) === text);
const hasText = (text) => norm(document.body.textContent).includes(text);
const usable = (e) => e && !e.disabled && !e.closest('fieldset:disabled');
const click = async (sel, text) => {
  const el = await until(sel + ' "' + text + '"', () => { const e = byText(sel, text); return usable(e) ? e : null; });
  el.click();
  return el;
};
const field = (labelText) => { const l = byText('label', labelText); return l ? document.getElementById(l.htmlFor) : null; };
const choose = async (labelText) => {
  const input = await until('opção ' + labelText, () => byText('label', labelText)?.querySelector('input'));
  input.click();
};
const setField = (el, value) => {
  const select = el instanceof HTMLSelectElement;
  Object.getOwnPropertyDescriptor((select ? HTMLSelectElement : HTMLInputElement).prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event(select ? 'change' : 'input', { bubbles: true }));
};
const heading = () => norm(document.querySelector('h1')?.textContent);
const go = async (label, title) => {
  await click('nav a', label);
  await until('a tela ' + title, () => heading() === title);
};
// On "Minhas gravações": plays the first recording in the page's player until it moves, then seeks to `at`
// seconds; the player's video element.
const playFirstAndSeek = async (at) => {
  all('article')[0].querySelector('button[aria-label^="Reproduzir "]').click();
  const v = await until('o player', () => document.querySelector('video[aria-label^="Player de "]'));
  await until('os dados do vídeo', () => {
    if (hasText('Este formato não toca aqui.')) throw new Error('o player não abriu o vídeo');
    return v.readyState >= 2;
  }, 30000);
  if (v.paused) await v.play().catch(() => {});
  await until('o vídeo andar', () => v.currentTime > 0.5, 20000);
  v.pause();
  v.currentTime = at;
  await until('a busca', () => !v.seeking && v.readyState >= 2 && Math.abs(v.currentTime - at) < 0.3, 20000);
  return v;
};
)JS";

DrivenProgram::DrivenProgram(std::filesystem::path home)
    : m_home(std::move(home))
{
    for (auto const* sub : { "data", "state", "config", "runtime" })
        std::filesystem::create_directories(m_home / sub);
    // The XDG rules want the runtime folder to be open to its owner only.
    std::filesystem::permissions(m_home / "runtime", std::filesystem::perms::owner_all);
    m_env = {
        { "HOME", m_home.string() },
        { "XDG_DATA_HOME", (m_home / "data").string() },
        { "XDG_STATE_HOME", (m_home / "state").string() },
        { "XDG_CONFIG_HOME", (m_home / "config").string() },
        { "XDG_RUNTIME_DIR", (m_home / "runtime").string() },
        { "DISPLAY", Xvfb::shared().display() },
        { "NO_AT_BRIDGE", "1" },
        // The system's FFmpeg, and drawing in software as on a machine without a GPU.
        { "VLK_FFMPEG", "/usr/bin/ffmpeg" },
        { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" },
        { "LIBGL_ALWAYS_SOFTWARE", "1" },
    };
}

DrivenProgram::~DrivenProgram() { stop(); }

void DrivenProgram::set_env(std::string name, std::string value)
{
    // An earlier entry of the same name is removed first, so a default from the constructor can be
    // replaced. The list is copied at spawn, so a change takes effect at the next start().
    std::erase_if(m_env, [&](auto const& entry) { return entry.first == name; });
    m_env.emplace_back(std::move(name), std::move(value));
}

std::filesystem::path DrivenProgram::log_dir() const { return m_home / "state" / IDENTIFIER / "logs"; }

std::string DrivenProgram::log_text() const
{
    std::string all;
    // With the error code, a log folder that does not exist yet gives an empty text instead of an
    // exception.
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(log_dir(), error))
        all += read_file(entry.path());
    return all;
}

bool DrivenProgram::start(std::chrono::seconds timeout)
{
    SpawnOptions options;
    options.program = std::filesystem::path(VELKAR_BINARY_DIR) / "tests" / "velkar_page_driver";
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.env = m_env;
    auto child = ChildProcess::spawn(options);
    if (!child) {
        m_failure = "o programa não começou: " + app_error_text(child.error());
        return false;
    }
    m_child.emplace(std::move(*child));
    m_in = m_child->take_stdin();
    m_out = m_child->take_stdout();
    // Bytes left over from an earlier child must not be joined to this one's first line.
    m_buffer.clear();

    // The page answers once the window exists and its script runs; until then a script can find no window or
    // no page yet, so ask again.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try has a short limit of its own, so one lost request does not use up the whole
        // timeout. A null value means the page is there but its root element is not.
        auto answer = run("return document.getElementById('root') ? location.href : null", std::chrono::seconds(3));
        if (answer.ok && answer.value.is_string())
            return true;
        // An exit is noticed between tries, so a crash at startup is reported with its log instead
        // of after the full timeout.
        if (m_child->try_wait()) {
            m_failure = "o programa terminou ao começar\n" + log_text();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    m_failure = "a página não respondeu\n" + log_text();
    return false;
}

std::optional<int> DrivenProgram::stop(std::chrono::seconds timeout)
{
    if (!m_child)
        return std::nullopt;
    // Closing our end of the pipe is the signal to quit, so it has to come before the wait;
    // otherwise the child would keep waiting for requests until it is killed.
    m_in.reset();
    auto status = m_child->wait_for(timeout);
    if (!status)
        m_child->kill_and_reap();
    m_child.reset();
    m_out.reset();
    return status;
}

// Gives the next line that parses as JSON, or nothing at the deadline, on a read error or at the
// end of the output. Whatever follows the newline stays in m_buffer: if one read brings a full
// line and half of the next, the half waits there for the following call.
std::optional<nlohmann::ordered_json> DrivenProgram::read_line(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            auto line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            // With exceptions turned off, text that is not JSON comes back as a discarded value
            // and is skipped.
            auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
            if (!parsed.is_discarded())
                return parsed;
            continue; // Not one of the driver's lines.
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_out)
            return std::nullopt;
        // Waiting in poll() keeps the deadline in force, since read() on a quiet pipe would block
        // without limit.
        pollfd fd { m_out.get(), POLLIN, 0 };
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        auto n = ::read(m_out.get(), chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

ScriptResult DrivenProgram::run(std::string const& script, std::chrono::seconds timeout, std::string const& window)
{
    ScriptResult result;
    if (!m_child || !m_in) {
        result.error = "o programa não está rodando";
        return result;
    }
    auto id = m_next_id++;
    // dump() escapes the newlines inside the script, so a script of many lines still travels as a
    // single line.
    nlohmann::ordered_json request { { "id", id }, { "window", window },
        { "script", std::string(PAGE_HELPERS) + "\n" + script } };
    auto text = request.dump() + "\n";
    if (::write(m_in.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        result.error = "o programa não recebeu o pedido";
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = read_line(deadline)) {
        // contains() is false for JSON that is not an object, so a stray number or string is
        // passed over as well.
        if (!line->contains("id") || (*line)["id"] != id)
            continue; // A late answer to an earlier script that ran out of time.
        result.ok = line->value("ok", false);
        if (result.ok)
            result.value = (*line)["value"];
        else
            result.error = line->value("error", std::string("?"));
        return result;
    }
    // Also reached when the program's output ends before the answer, not only when time runs out.
    result.error = "o script não respondeu a tempo";
    return result;
}


std::optional<ChildProcess> spawn_on_display(std::string program, std::vector<std::string> args)
{
    SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    options.env = { { "DISPLAY", Xvfb::shared().display() } };
    auto child = ChildProcess::spawn(options);
    if (!child)
        return std::nullopt;
    return std::move(*child);
}

// The expectation is not fatal: after a failure the test goes on with a null value, so callers
// that index into the result should expect that.
nlohmann::ordered_json page_value(DrivenProgram& program, std::string const& script, std::chrono::seconds timeout)
{
    auto result = program.run(script, timeout);
    EXPECT_TRUE(result.ok) << result.error << "\n--- log ---\n" << program.log_text();
    return result.ok ? result.value : nlohmann::ordered_json();
}

// Best effort: the outcome of the grab is ignored, so a missing picture does not fail a test. The
// extension in `name` selects the image format, and a picture of the same name is overwritten.
void screenshot(std::string const& name)
{
    auto dir = std::filesystem::path(VELKAR_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    SpawnOptions grab;
    grab.program = "ffmpeg";
    grab.args = { "-v", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", Xvfb::shared().display(),
        "-frames:v", "1", (dir / name).string() };
    (void)run_and_capture(grab, std::chrono::seconds(30));
}

}
