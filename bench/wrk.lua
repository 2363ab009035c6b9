-- One machine-readable line at the end, exact to the microsecond, instead of wrk's rounded
-- summary. Only done() is defined, so wrk still sends its prebuilt request without Lua per request.
local method = os.getenv("WRK_METHOD")
if method ~= nil and method ~= "" then
   wrk.method = method
end

function done(summary, latency, requests)
   local e = summary.errors
   io.write(string.format(
      "RESULT requests=%d duration_us=%d non2xx=%d connect=%d read=%d write=%d timeout=%d p50_us=%d p99_us=%d max_us=%d\n",
      summary.requests, summary.duration, e.status, e.connect, e.read, e.write, e.timeout,
      latency:percentile(50), latency:percentile(99), latency.max))
end
