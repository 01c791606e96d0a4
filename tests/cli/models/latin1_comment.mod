dvar float+ x;
minimize x;
// café, written by an editor that saves Latin-1
