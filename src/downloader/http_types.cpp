// Placeholder until the HTTP clients land.
