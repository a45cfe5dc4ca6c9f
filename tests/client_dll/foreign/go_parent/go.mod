module sorvi/goparent

go 1.19

require sorvi/client v0.0.0

// The package as the release archive's sdk/go ships it.
replace sorvi/client => ../../../../sdk/go
