.pragma library

// The colour that stands for a download's status in the list: the row's stripe, its progress
// fill and the text of its pill. Status texts are compared exactly; anything unknown, "Queued"
// and "Cancelled" included, gets the neutral colour.
function status_color(status) {
    switch (status) {
    case "Running":
        return "#3A9EFF"
    case "Paused":
        return "#F5A623"
    case "Completed":
        return "#00D4A0"
    case "Failed":
        return "#FF4D6A"
    default:
        return "#3A5068"
    }
}

// The pill's background and border for a status, as #AARRGGBB.
function status_tint(status) {
    switch (status) {
    case "Running":
        return { background: "#1E3A9EFF", border: "#333A9EFF" }
    case "Paused":
        return { background: "#20F5A623", border: "#33F5A623" }
    case "Completed":
        return { background: "#1400D4A0", border: "#4000D4A0" }
    case "Failed":
        return { background: "#14FF4D6A", border: "#33FF4D6A" }
    default:
        return { background: "#1C2A3A", border: "#10FFFFFF" }
    }
}
