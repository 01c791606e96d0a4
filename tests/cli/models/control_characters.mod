float f = "a[2J" + 1;
