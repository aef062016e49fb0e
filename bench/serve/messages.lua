-- wrk script of `make bench-serve`: the lines of the messages file (the path in the environment
-- variable KAVRI_MESSAGES) sent as messages, line i to conversation "c<i % 1000>" as
-- kavri_serve_engine sends them; the threads share the lines (thread t of T sends lines t,
-- t + T, ...), each line once. The file is long enough that the run ends before the lines do
-- (the run fails otherwise). The messages answered, the errors (connection, timeout, status 400
-- and above) and the latency percentiles are printed in one line at the end.
local conversations = 1000
local made = {}

function setup(thread)
  thread:set("id", #made)
  table.insert(made, thread)
  for _, each in ipairs(made) do -- every thread learns how many there are
    each:set("threads", #made)
  end
end

local function escape(text)
  return (text:gsub('[%c"\\]', function(c)
    return string.format("\\u%04x", c:byte())
  end))
end

local lines = {}
local next_line

function init(args)
  for line in io.lines(os.getenv("KAVRI_MESSAGES")) do
    table.insert(lines, line)
  end
  next_line = id
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  local line = next_line
  next_line = next_line + threads
  if line >= #lines then
    error("the messages file ran out: give a longer one or a shorter run")
  end
  return wrk.format("POST", "/v1/conversations/c" .. (line % conversations) .. "/messages", nil,
                    '{"text": "' .. escape(lines[line + 1]) .. '"}')
end

function done(summary, latency, requests)
  local failed = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.timeout + summary.errors.status
  local seconds = summary.duration / 1e6
  io.write(string.format(
    "requests %d seconds %.3f per_second %.1f p50_ms %.3f p99_ms %.3f p999_ms %.3f errors %d\n",
    summary.requests, seconds, summary.requests / seconds, latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, latency:percentile(99.9) / 1000, failed))
end
