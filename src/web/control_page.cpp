/*
 * Holds the control page as one raw string literal and hands it out as a view of its bytes. The
 * page's buttons post to the counter, score, period and penalty routes with hx-swap none, so their
 * answers are never shown; the gameState div instead fetches /state on load and again every
 * second, which keeps the shown state current after each press. The page itself carries no state
 * and no per-request parts.
 */
#include "web/control_page.hpp"

namespace tallyvane::web {
namespace {

// When the CDN copy of htmx does not load (no internet, or a file that fails its integrity
// check), the second script line loads the tool's own copy, held to the same hash.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Tallyvane Test Tool</title>
    <script src="https://unpkg.com/htmx.org@1.9.10/dist/htmx.min.js" integrity="sha384-D1Kt99CQMDuVetoL1lrYwg5t+9QdHe7NLX/SoJYkXDFfX37iInKRy5xLSi8nO7UC" crossorigin="anonymous"></script>
    <script>window.htmx || document.write('<script src="/htmx.min.js" integrity="sha384-D1Kt99CQMDuVetoL1lrYwg5t+9QdHe7NLX/SoJYkXDFfX37iInKRy5xLSi8nO7UC" crossorigin="anonymous"><\/script>')</script>
    <style>
        body {
            font-family: Arial, sans-serif;
            max-width: 600px;
            margin: 0 auto;
            padding: 20px;
        }
        button {
            margin: 10px 5px;
            padding: 10px;
            font-size: 16px;
        }
        #gameState {
            margin-top: 20px;
            border: 1px solid #ccc;
            padding: 10px;
        }
    </style>
</head>
<body>
    <h1>Tallyvane Test Tool</h1>
    <div>
        <button hx-post="/start" hx-swap="none">Start Counter</button>
        <button hx-post="/stop" hx-swap="none">Stop Counter</button>
    </div>
    <div>
        <button hx-post="/increment_home" hx-swap="none">Increment Home Score</button>
        <button hx-post="/increment_away" hx-swap="none">Increment Away Score</button>
        <button hx-post="/increment_period" hx-swap="none">Increment Period</button>
        <button hx-post="/decrement_period" hx-swap="none">Decrement Period</button>
    </div>
    <div>
        <button hx-post="/penalty_home/1" hx-swap="none">Start Home Penalty 1</button>
        <button hx-post="/penalty_home/2" hx-swap="none">Start Home Penalty 2</button>
        <button hx-post="/penalty_away/1" hx-swap="none">Start Away Penalty 1</button>
        <button hx-post="/penalty_away/2" hx-swap="none">Start Away Penalty 2</button>
    </div>
    <div id="gameState" hx-get="/state" hx-trigger="load, every 1s"></div>

</body>
</html>
)";

}  // namespace

// sizeof kPage counts the terminating null the array holds, so one is subtracted and the view
// covers exactly the page's bytes. Both the array and this string_view constructor are constexpr,
// so the view is constant-initialized and is ready before any dynamic initialization in other
// files reads it.
const std::string_view kControlPage(kPage, sizeof kPage - 1);

}  // namespace tallyvane::web
