// Placeholder until the resume metadata lands.
