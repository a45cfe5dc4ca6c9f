module sorvi/goparent

go 1.19
